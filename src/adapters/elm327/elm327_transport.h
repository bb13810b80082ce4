// The message transport through an ELM327: the interface does ISO 15765-2
// itself, so a request is one command line (its payload in hex, then the
// response-count digit) and the reply comes back as frame lines that the
// host puts together (elm327_reply_reader.h).
//
// The scan may assume of every transport that it keeps listening after a
// reply the scan did not wait for, and that a reply may come after the
// first wait ended (transport/transport.h). An ELM327 listens to the bus
// only between a request line and its prompt '>', and sends flow control
// only then, so this transport meets that as follows:
// - Every answer is tied to its command: it ends at the first prompt after
//   a line of it (a request is always answered by a line: its reply, NO
//   DATA, an error), so a prompt that ends nothing is passed over; no
//   character goes out while an answer is open, but the one that breaks it
//   off.
// - A request whose answer ended without its reply leaves that reply owed:
//   the next request's count digit counts it too (a request sent while one
//   reply is owed asks for two), so that the interface listens, with flow
//   control, until the late reply came or its own time-out after the last
//   frame (ATST). An owed reply is awaited through one request after its
//   own, no further: a meter that never answers a request costs that
//   time-out once, on the request after it.
// - Frames that come after the host's wait ended, up to the prompt, are
//   put together as ever and given to the next receive: a late reply is
//   logged and decoded as through the other adapters.
// - When the scan asks for a reply after the prompt with no request to send
//   (the reply it got was unrelated, or said "response pending" to an
//   interface that counts it as the reply), the interface is put into
//   monitoring (ATMA) for the time the scan still waits, once per wait. A
//   monitoring interface shows the meter's frames but sends no flow
//   control: a segmented reply that comes then is lost, and the log says
//   so. Clones show every frame on the bus while monitoring: only frames
//   with the reply identifier's header are read then, and an interface that
//   shows no headers is not put into monitoring at all.
// - An interface older than v1.3 refuses the count digit (`?`): the request
//   goes again without it, and so do the rest of the pass's. Such an
//   interface, and a clone that takes the digit but ignores it, ends each
//   answer only after its own time-out: once the replies asked for are in,
//   the answer is broken off (at once, from the first answer that shows it
//   does not prompt), and the wait for its prompt covers that time-out.
// - BUFFER FULL (the line cannot carry the meter's frames as fast as they
//   come): the request goes once more, with a separation time the line can
//   keep up with asked of the meter.
// - An interface that cannot set the flow control (ATFCSH and the like
//   refused) sends its own to an identifier the meter does not hear. With
//   automatic formatting off (ATCAF0) it sends each line as one frame's
//   eight data bytes and shows every frame whole, so the host does the
//   flow control: the request goes as its single frame (PCI byte, payload,
//   00 padding); to the reply's first frame, and after every block, the
//   host breaks the interface's answer off (nothing more comes before the
//   flow control) and sends 30 BS STmin as the next line, within the
//   meter's N_Bs. With the count digit each line asks for the frames it
//   brings: 1 for a request, the block's consecutive frames for a flow
//   control (more than 15: none, the interface's time-out ends the answer).
// Worker thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "adapters/elm327/elm327_answer.h"
#include "adapters/elm327/elm327_reply_reader.h"
#include "adapters/elm327/elm327_serial.h"
#include "adapters/elm327/elm327_setup.h"
#include "platform/clock.h"
#include "transport/isotp.h"
#include "transport/transport.h"

namespace quelbrix {

class Elm327Transport final : public Transport {
 public:
  // The limits of our own ISO 15765-2 receive, kept for the interface's
  // frame lines. A reply's next frame line within kNextFrameTimeoutMs of
  // the one before it (the interface's N_Cr is its own; this bounds the
  // line). A segmented reply, from its first first frame: that long for
  // each consecutive frame its announced length needs, at most
  // kMaxReplySpanMs. A first frame that starts the reply over keeps that
  // deadline, so a peer that keeps starting replies over cannot stretch the
  // receive: it ends at most that long after its first wait.
  static constexpr uint32_t kNextFrameTimeoutMs = IsoTp::kFrameTimeoutMs;
  static constexpr uint32_t kMaxReplySpanMs = IsoTp::kMessageTimeoutMaxMs;
  // How long the end of an answer is waited for: the interface's own
  // time-out (ATST, 512 ms, after the request or the last frame) and the
  // line; also after breaking an answer off, which an interface may finish
  // first.
  static constexpr uint32_t kPromptTimeoutMs = 800;
  // How long the prompt may lag behind the replies the count digit asked
  // for before the answer is broken off (the line and a Bluetooth link's
  // latency).
  static constexpr uint32_t kAfterReplyPromptMs = 20;
  // After breaking monitoring off, the wait for the prompt.
  static constexpr uint32_t kStopTimeoutMs = 300;
  // The longest an open answer takes to end: its own end waited for, then
  // broken off and waited for again.
  static constexpr uint32_t kEndAnswerMaxMs = 2 * kPromptTimeoutMs;
  // The most payload one single frame carries.
  static constexpr uint16_t kMaxSingleFrame = 7;

  Elm327Transport(ElmSerial& serial, Elm327Setup& setup,
                  std::function<void(const uint8_t*, bool, uint8_t)> frame_tap);

  // The identifiers the set-up gave the interface (ATSH, ATCRA) and the
  // line's rate; every pass starts with no answer open and the count digit.
  void Begin(uint32_t request_id, uint32_t reply_id, uint32_t line_baud);

  bool IsoTpSend(uint16_t length, const uint8_t* image) override;
  bool IsoTpReceive(int32_t& length, uint8_t* buffer, uint32_t first_frame_timeout) override;
  int32_t LastErrorKind() const override { return error_kind_; }

  // The whole-reply limit for a first frame announcing `announced` payload
  // bytes.
  static uint32_t ReplyTimeoutMs(uint16_t announced) { return IsoTp::MessageTimeoutMs(announced); }
  // The separation time (ms) that lets a line of `baud` carry one frame
  // line before the next frame comes.
  static uint8_t SeparationForLine(uint32_t baud);

  // Ends the open answer or monitoring: reads up to the prompt, breaking it
  // off when it does not come (`at_once`: breaking an answer off at once).
  // False when the interface gives no prompt.
  bool EndAnswer(bool at_once = false);

  // Whether the interface is still inside an answer (no prompt yet).
  bool AnswerOpen() const { return answer_open_; }
  bool Monitoring() const { return monitoring_; }

 private:
  enum class Got { Nothing, Message, Failed };
  // A frame line: into the reply reader (and the frame tap). Message when it
  // completes one, Failed when it broke one.
  Got Collect(const ElmLine& line, const std::string& text);
  // Reads up to the prompt that ends the open answer or monitoring, within
  // `limit` ms; a prompt before any line of it ends it only once it was
  // broken off (`interrupted`). Frames that come are kept for the next
  // receive.
  bool AwaitPrompt(uint32_t limit, bool interrupted);
  // A message complete: what it answers.
  void Answered(const uint8_t* image, int32_t length);
  // The prompt that ends the open answer or monitoring came.
  void Ended();
  // Starts monitoring for the rest of a wait, once per wait; false when the
  // interface cannot (ATMA not taken, or no headers to tell the meter's
  // frames from the others').
  bool ListenOn(bool& listened);
  // Reads to the prompt after an answer that said it did not start
  // monitoring.
  void MonitoringRefused(const std::string& why);
  // Sends the request line again (BUFFER FULL, a refused count digit).
  bool Resend();
  // The host's own flow control (ATCAF0): ends the interface's answer and
  // sends 30 BS STmin as a frame line.
  bool SendFlowControl();
  bool HostFlowControl() const { return setup_.abilities().host_flow_control; }
  // The receive itself; IsoTpReceive adds what a lost reply says.
  bool Receive(int32_t& length, uint8_t* buffer, uint32_t first_frame_timeout);
  // A reply put together while no receive waited, if one is kept.
  bool TakeLate(int32_t& length, uint8_t* buffer);
  void Tap(const ElmFrame& frame, bool transmitted);
  void TapRequest();
  bool Refuse(const std::string& why);
  void NoteOnce(bool& said, const std::string& text);

  ElmSerial& serial_;
  Elm327Setup& setup_;
  std::function<void(const uint8_t*, bool, uint8_t)> frame_tap_;
  ElmReplyReader reader_;
  std::deque<std::vector<uint8_t>> late_;  // replies put together while no receive waited
  uint32_t request_id_ = 0x743;
  uint32_t reply_id_ = 0x763;
  uint32_t line_baud_ = 38400;
  int32_t error_kind_ = 0;
  bool answer_open_ = false;
  bool monitoring_ = false;
  int lines_in_answer_ = 0;    // lines of the open answer or monitoring (no echo, no blank ones)
  int replies_in_answer_ = 0;  // whole messages in the open answer, response pending not counted
  int replies_asked_ = 0;      // the open answer's count digit (0: none)
  bool answered_ = false;      // the last request's reply came
  std::vector<uint8_t> owed_;  // a request whose answer ended without its reply (empty: none)
  bool count_digit_ = true;    // the interface takes the response-count digit
  bool count_ignored_ = false; // ... but prompts only after its own time-out
  bool can_monitor_ = true;    // the interface takes ATMA
  bool repeated_ = false;      // this request went once more already
  bool said_headerless_ = false;
  bool said_monitor_lost_ = false;
  bool said_monitor_headerless_ = false;
  bool said_flow_control_lost_ = false;
  bool said_other_sender_ = false;
  bool said_noise_ = false;
  bool said_stopped_ = false;
  bool flow_control_due_ = false;   // host flow control: a first frame or a block's last frame came
  bool flow_control_line_ = false;  // the last line sent is the host's flow control
  uint8_t block_left_ = 0;          // consecutive frames to the next flow control (0: none due)
  std::string payload_hex_;    // the last request's line (payload, or its frame), for a repeat
  std::string echo_;           // the last line sent, for its echo
  std::vector<uint8_t> request_;  // the last request's payload
};

}  // namespace quelbrix
