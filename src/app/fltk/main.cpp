// quelbrix: the main window on Linux. No arguments, no configuration: the
// adapter is found, the worker started and the logs written beside the
// executable.
#include <FL/Fl.H>

#include "app/fltk/fltk_form.h"
#include "app/form1.h"
#include "worker/scan_block.h"

int main() {
  using namespace quelbrix;
  FltkForm1 window;
  TForm1 form(ScanBlock, window, SystemFormServices());
  window.Attach(form);
  form.FormCreate();
  if (form.Terminated()) return 0;  // no adapter: the message was shown
  window.Show();
  return Fl::run();
}
