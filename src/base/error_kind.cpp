#include "base/error_kind.h"

namespace quelbrix {

const char* ErrorKindText(int32_t kind) {
  switch (kind) {
    case ekNoDevice: return "Device отсутствует";
    case ekNoEcu: return "ECU не отвечает";
    case ekFlowControl: return "Ошибка FlowControl";
    case ekAdapterReset: return "Кадр не передан, адаптер перезапущен";
    case ekElmCanError: return "ELM327: ошибка шины CAN";
    case ekElmBufferFull: return "ELM327: буфер переполнен, ответ потерян";
    case ekElmDataError: return "ELM327: искажённый кадр";
    case ekElmNoProtocol: return "ELM327: нет связи по протоколу";
    case ekElmStopped: return "ELM327: ответ прерван";
    case ekElmRefused: return "ELM327: команда не понята";
    case ekElmInternal: return "ELM327: внутренняя ошибка интерфейса";
    case ekElmRequestRefused: return "ELM327: запрос не помещается в один кадр";
    case ekElmNoIso15765: return "ELM327: не принята команда ATSP6 (ISO 15765-4 CAN)";
    case ekElmNoHeader: return "ELM327: не принята команда ATSH (адрес запроса)";
    case ekElmNoFilter: return "ELM327: не приняты ATCRA и ATCF/ATCM (адрес ответа)";
    case ekNoCanSupport: return "Ядро Linux без поддержки CAN (SocketCAN)";
    case ekNoCanInterface: return "Нет такого интерфейса CAN";
    case ekCanInterfaceDown: return "Интерфейс CAN выключен (ip link set ... up)";
    case ekCanBusOff: return "Шина CAN: bus-off";
    case ekCanBusErrors: return "Ошибки на шине CAN";
    case ekBusNotSupported: return "Адаптер не поддерживает шину щитка (скорость CAN или 29-битные идентификаторы)";
    default: return nullptr;
  }
}

}  // namespace quelbrix
