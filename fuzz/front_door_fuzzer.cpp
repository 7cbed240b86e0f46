// The front door's reading of a request head on arbitrary bytes, as a browser's connection (or
// anyone's) delivers them, in any split. Whatever arrives, the parse ends in one of its results
// without reading past the bytes given or the head's limit; a complete head has a method and a
// path; and bytes that are a prefix of a complete head are never found malformed. The check of
// a complete head's Host and Origin decides without fault, and a host's canonical form is its
// own canonical form.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_check.h"
#include "http_request.h"

namespace {

using namespace tavrix::server;

void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "front door: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0) {
        // The classification looks at one byte and nothing else.
        (void)StartsHttpRequest(data[0]);
    }
    RequestHead head;
    const HeadResult whole = ParseRequestHead(data, size, head);
    if (whole == HeadResult::Complete) {
        Require(!head.method.empty(), "a complete head without a method");
        Require(!head.path.empty() && (head.path.front() == '/' || head.path.front() == '*'),
                "a complete head whose path does not start with / or *");
        if (head.host) {
            const std::string host = HostOfHostHeader(*head.host);
            Require(CanonicalHost(host) == host, "a canonical host that is not its own canonical");
        }
        (void)CheckVisitor(head, {"deskbox", "192.168.1.20", "[2001:db8::7]"});
        // Every prefix of a complete head was only incomplete, or complete already.
        for (std::size_t cut = 0; cut < size && cut <= kMaxRequestHeadBytes; cut += 1 + cut / 8) {
            RequestHead partial;
            const HeadResult early = ParseRequestHead(data, cut, partial);
            Require(early == HeadResult::Incomplete || early == HeadResult::Complete,
                    "a prefix of a complete head was refused");
        }
    }
    if (size <= kMaxRequestHeadBytes) {
        Require(whole != HeadResult::TooLarge, "a head within the limit called too large");
    }
    return 0;
}
