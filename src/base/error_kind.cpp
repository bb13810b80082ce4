#include "base/error_kind.h"

namespace quelbrix {

const char* ErrorKindText(int32_t kind) {
  switch (kind) {
    case ekNoDevice: return "Device отсутствует";
    case ekNoEcu: return "ECU не отвечает";
    case ekFlowControl: return "Ошибка FlowControl";
    case ekAdapterReset: return "Кадр не передан, адаптер перезапущен";
    default: return nullptr;
  }
}

}  // namespace quelbrix
