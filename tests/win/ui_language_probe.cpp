// Prints the language the Win32 back-end finds for this user: "ru" or "en".
#include <cstdio>

#include "platform/ui_language.h"

int main() {
  std::puts(quelbrix::SystemUiLanguage() == quelbrix::UiLanguage::Russian ? "ru" : "en");
  return 0;
}
