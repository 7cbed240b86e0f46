#include "http_request.h"

#include <http_parser.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace tavrix::server {

namespace {

// The headers the door reads; any other is skipped.
enum Header { kUpgrade, kHost, kOrigin, kForwardedProto, kHeaders };
constexpr std::array<const char*, kHeaders> kHeaderNames = {"upgrade", "host", "origin",
                                                            "x-forwarded-proto"};

// What the parser's callbacks collect.
struct HeadParse {
    std::string url;
    std::string headerField;
    std::array<std::optional<std::string>, kHeaders> values;
    int header = kHeaders;  // the header whose value is being read, kHeaders for another
    bool inValue = false;   // the last piece seen belonged to a header's value
    bool repeated = false;  // one of the headers read came twice
    bool headersComplete = false;
};

HeadParse& Collected(http_parser* parser) {
    return *static_cast<HeadParse*>(parser->data);
}

bool EqualsIgnoringCase(const std::string& text, const char* expected) {
    return std::equal(text.begin(), text.end(), expected, expected + std::strlen(expected),
                      [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

int OnUrl(http_parser* parser, const char* at, std::size_t length) {
    Collected(parser).url.append(at, length);
    return 0;
}

int OnHeaderField(http_parser* parser, const char* at, std::size_t length) {
    HeadParse& parse = Collected(parser);
    if (parse.inValue) {
        // A field name after a value starts the next header.
        parse.headerField.clear();
        parse.inValue = false;
    }
    parse.headerField.append(at, length);
    return 0;
}

int OnHeaderValue(http_parser* parser, const char* at, std::size_t length) {
    HeadParse& parse = Collected(parser);
    if (!parse.inValue) {
        parse.inValue = true;
        parse.header = kHeaders;
        for (int header = 0; header < kHeaders; ++header) {
            if (EqualsIgnoringCase(parse.headerField, kHeaderNames[header])) {
                parse.header = header;
            }
        }
        if (parse.header != kHeaders) {
            // Two values of a header that says where the request goes cannot both be believed.
            parse.repeated = parse.repeated || parse.values[parse.header].has_value();
            parse.values[parse.header].emplace();
        }
    }
    if (parse.header != kHeaders) {
        parse.values[parse.header]->append(at, length);
    }
    return 0;
}

int OnHeadersComplete(http_parser* parser) {
    Collected(parser).headersComplete = true;
    // Only the head is wanted: a body, if any, is never read.
    http_parser_pause(parser, 1);
    return 0;
}

}  // namespace

HeadResult ParseRequestHead(const std::uint8_t* bytes, std::size_t size, RequestHead& head) {
    http_parser_settings settings{};
    settings.on_url = OnUrl;
    settings.on_header_field = OnHeaderField;
    settings.on_header_value = OnHeaderValue;
    settings.on_headers_complete = OnHeadersComplete;
    HeadParse parse;
    http_parser parser{};
    http_parser_init(&parser, HTTP_REQUEST);
    parser.data = &parse;

    const std::size_t fed = std::min(size, kMaxRequestHeadBytes);
    http_parser_execute(&parser, &settings, reinterpret_cast<const char*>(bytes), fed);
    const auto error = static_cast<http_errno>(parser.http_errno);
    if (!parse.headersComplete) {
        if (error != HPE_OK) {
            return HeadResult::Malformed;
        }
        return size > kMaxRequestHeadBytes ? HeadResult::TooLarge : HeadResult::Incomplete;
    }
    const bool http11 = parser.http_major > 1 || (parser.http_major == 1 && parser.http_minor >= 1);
    // HTTP/1.1 requires a Host, once.
    if (error != HPE_PAUSED || parse.repeated || (http11 && !parse.values[kHost])) {
        return HeadResult::Malformed;
    }
    http_parser_url url{};
    http_parser_url_init(&url);
    if (http_parser_parse_url(parse.url.data(), parse.url.size(), 0, &url) != 0 ||
        (url.field_set & (1 << UF_PATH)) == 0) {
        return HeadResult::Malformed;
    }
    head.method = http_method_str(static_cast<http_method>(parser.method));
    head.path = parse.url.substr(url.field_data[UF_PATH].off, url.field_data[UF_PATH].len);
    head.webSocketUpgrade = parser.upgrade != 0 && parse.values[kUpgrade] &&
                            EqualsIgnoringCase(*parse.values[kUpgrade], "websocket");
    head.host = parse.values[kHost];
    head.origin = parse.values[kOrigin];
    head.forwardedProto = parse.values[kForwardedProto];
    return HeadResult::Complete;
}

}  // namespace tavrix::server
