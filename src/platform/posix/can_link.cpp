/*
 * Asks the kernel over a routing netlink socket about one network interface and unpacks the reply.
 * ReadCanLink sends a single request by name, checks the type and lengths of what comes back, then
 * hands the attribute bytes to ReadLinkAttributes, which goes down the nested levels with
 * ForEachAttribute and fills in the kind and bit rate. A failure before the reply is accepted
 * returns a link with found still false and no error code. Outside Linux the result is that same
 * empty link.
 */
#include "platform/posix/can_link.h"

#if defined(__linux__)
#include <linux/can/netlink.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#endif

namespace quelbrix {

bool IsVirtualCanKind(const std::string& kind) { return kind == "vcan" || kind == "vxcan"; }

#if defined(__linux__)
namespace {

// The attributes nested in `data`, `length` bytes: calls `each(type, payload, size)`.
template <typename Each>
void ForEachAttribute(const uint8_t* data, size_t length, Each each) {
  while (length >= sizeof(rtattr)) {
    rtattr attribute;
    std::memcpy(&attribute, data, sizeof attribute);
    // A length below the 4-byte header would make the payload size wrap around, and one past the
    // end would read outside the block; either ends the walk.
    if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > length) return;
    each(attribute.rta_type & NLA_TYPE_MASK, data + RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
    const size_t step = RTA_ALIGN(attribute.rta_len);
    // The last attribute may lack its padding: with 7 bytes left and rta_len 7 the step is 8, and
    // subtracting it would wrap the unsigned length.
    if (step >= length) return;
    data += step;
    length -= step;
  }
}

void ReadLinkAttributes(const uint8_t* data, size_t length, CanLink& link) {
  ForEachAttribute(data, length, [&](unsigned type, const uint8_t* payload, size_t size) {
    if (type != IFLA_LINKINFO) return;
    ForEachAttribute(payload, size, [&](unsigned info, const uint8_t* value, size_t value_size) {
      if (info == IFLA_INFO_KIND) {
        // The kind arrives with a terminating zero, which must stay out of the string or
        // comparisons with "vcan" would fail.
        link.kind.assign(reinterpret_cast<const char*>(value), strnlen(reinterpret_cast<const char*>(value), value_size));
      } else if (info == IFLA_INFO_DATA) {
        ForEachAttribute(value, value_size, [&](unsigned can, const uint8_t* timing, size_t timing_size) {
          if (can != IFLA_CAN_BITTIMING || timing_size < sizeof(uint32_t)) return;
          std::memcpy(&link.bit_rate, timing, sizeof link.bit_rate);  // can_bittiming starts with it
        });
      }
    });
  });
}

}  // namespace

CanLink ReadCanLink(const std::string& interface_name) {
  CanLink link;
  if (interface_name.empty() || interface_name.size() >= IFNAMSIZ) return link;
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return link;
  struct {
    nlmsghdr header;
    ifinfomsg info;
    char attributes[RTA_SPACE(IFNAMSIZ)];
  } request{};
  request.header.nlmsg_type = RTM_GETLINK;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.info.ifi_family = AF_UNSPEC;
  rtattr name{};
  name.rta_type = IFLA_IFNAME;
  name.rta_len = static_cast<unsigned short>(RTA_LENGTH(interface_name.size() + 1));
  std::memcpy(request.attributes, &name, sizeof name);
  std::memcpy(request.attributes + RTA_LENGTH(0), interface_name.c_str(), interface_name.size() + 1);
  // For "can0" the attribute is 4 + 5 = 9 bytes, padded to 12, so the message is 32 + 12 = 44
  // bytes.
  request.header.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(sizeof(ifinfomsg)) + RTA_ALIGN(name.rta_len));
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) < 0) {
    ::close(fd);
    return link;
  }
  // One answer: the link, or an error (ENODEV). The kernel answers at once;
  // the wait is bounded all the same.
  alignas(nlmsghdr) uint8_t answer[16384];
  pollfd wait{fd, POLLIN, 0};
  const ssize_t n = ::poll(&wait, 1, 1000) == 1 ? ::recv(fd, answer, sizeof answer, MSG_DONTWAIT) : -1;
  ::close(fd);
  // The cast keeps the comparison signed; otherwise the -1 of a timeout or failed recv would pass
  // as a huge length.
  if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(ifinfomsg)))) return link;
  nlmsghdr header;
  std::memcpy(&header, answer, sizeof header);
  if (header.nlmsg_type != RTM_NEWLINK || header.nlmsg_len > static_cast<size_t>(n) ||
      header.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) {
    return link;
  }
  link.found = true;
  const size_t start = NLMSG_LENGTH(sizeof(ifinfomsg));
  ReadLinkAttributes(answer + NLMSG_ALIGN(start), header.nlmsg_len - NLMSG_ALIGN(start), link);
  return link;
}

#else

CanLink ReadCanLink(const std::string&) { return CanLink{}; }

#endif

}  // namespace quelbrix
