// The request text and the response rules, without a network: tables of inputs and the
// results the download job acts on.
#include "net/download_result.h"
#include "net/http_request.h"
#include "net/http_response.h"
#include "net/part_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <string>
#include <vector>

namespace
{

// The searches under test report "not found" as npos, so the tables give this value where no match
// or no complete header is expected.
constexpr size_t NONE = std::string_view::npos;

TEST(BuildRequest, SendsTheAddressUnchangedInAbsoluteForm)
{
    struct Case
    {
        const char* url;
        const char* firstLines;
    };
    const Case cases[] = {
        {"127.0.0.1/WIN//version_list.txt",
         "GET http://127.0.0.1/WIN//version_list.txt HTTP/1.0\r\nHost: 127.0.0.1"},
        {"updates.example/WIN/my%20file.bin",
         "GET http://updates.example/WIN/my%20file.bin HTTP/1.0\r\nHost: updates.example"},
        {"hostonly", "GET http://hostonly HTTP/1.0\r\nHost: hostonly"},
        {"h/a/b/", "GET http://h/a/b/ HTTP/1.0\r\nHost: h"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(BuildRequest(c.url), std::string(c.firstLines) + std::string(HTTP_REQUEST_TAIL));
    }
    EXPECT_EQ(HTTP_REQUEST_TAIL.size(), 73u);
    EXPECT_EQ(HTTP_REQUEST_TAIL, "\r\nConnection: keep-alive\r\nPragma: no-cache\r\nUser-Agent: "
                                 "QuelmoUpdater\r\n\r\n");
}

// The pattern is matched byte by byte apart from letter case. The space at the end of
// "Content-Length: " therefore counts, and "content-length:5" gives no match. An empty pattern
// matches at 0, and in "aAbB" the first match of "ab" is the "Ab" at 1.
TEST(FindNoCase, MatchesLettersInAnyCaseOnly)
{
    struct Case
    {
        std::string_view text;
        std::string_view pattern;
        size_t expected;
    };
    // The last row gives its views explicit lengths, because a view made from a plain literal
    // would stop at the zero byte. It shows that a zero is compared like every other byte.
    const Case cases[] = {
        {"xxCONTENT-length: 5", "Content-Length: ", 2},
        {"content-length:5", "Content-Length: ", NONE},
        {"abc", "abcd", NONE},
        {"", "a", NONE},
        {"abc", "", 0},
        {"aAbB", "ab", 1},
        {"[{", "{[", NONE}, // '[' and '{' differ by the same bit as case, but are no letters
        {"@`", "`", 1},
        {std::string_view("a\0b", 3), std::string_view("\0B", 2), 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.pattern));
        EXPECT_EQ(FindNoCase(c.text, c.pattern), c.expected);
    }
}

// "HTTP/1.1 " takes offsets 0 to 8, so "200 OK" must fill offsets 9 to 14. What stands before or
// after does not count, hence nine X and "OKAY" pass. "HTTP/1.1 200 O" has only 14 bytes and
// fails, and "2000 OK" fails because its six bytes there read "2000 O".
TEST(HasStatusOk, LooksAtBytesNineToFourteenOnly)
{
    struct Case
    {
        std::string_view response;
        bool ok;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\n", true},
        {"HTTP/1.1 200 ok\r\n", true},
        {"HTTP/1.1 200 oK", true},
        {"XXXXXXXXX200 OKAY", true},
        {"HTTP/1.1 200 O", false},
        {"HTTP/1.1 404 Not Found\r\n", false},
        {"HTTP/1.1 301 Moved Permanently\r\n", false},
        {"HTTP/1.1 200 Bad\r\n", false},
        {"HTTP/1.1 2000 OK\r\n", false},
        {"", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.response));
        EXPECT_EQ(HasStatusOk(c.response), c.ok);
    }
}

// The result is the offset of the first body byte, not of the blank line: 15 bytes of status line
// and 4 of "\r\n\r\n" give 19. A later blank line belongs to the body and must not move the
// result.
TEST(FindHeaderEnd, IsJustPastTheFirstBlankLine)
{
    EXPECT_EQ(FindHeaderEnd("HTTP/1.0 200 OK\r\n\r\nabc"), 19u);
    EXPECT_EQ(FindHeaderEnd("a\r\n\r\nb\r\n\r\n"), 5u);
    // Three of the four bytes are not yet an end, so a header split inside its blank line stays
    // open until the next receive. Bare line feeds never count as a blank line.
    EXPECT_EQ(FindHeaderEnd("a\r\n\r"), NONE);
    EXPECT_EQ(FindHeaderEnd("a\n\nb"), NONE);
}

// A field counts only if its exact name follows a "\r\n" and the colon follows the name at once.
// So "Content-Length : 5", a name in the middle of a value and a name after a bare "\n" all read
// as no field at all, which is a success with the default length, not an error.
TEST(ReadContentLength, TakesTheFieldOfTheHeaderOnly)
{
    struct Case
    {
        const char* header;
        // The largest length accepted, itself included: with 1000, a length of 1000 is taken and
        // 1001 is refused.
        int64_t limit;
        int32_t code;
        int64_t length; // after the call; 7 is the value it had before
        bool announced; // after the call; unchanged (true) after a failure
    };
    // With this limit 2147483648 is refused for being over the limit, not for being unreadable.
    // The next test accepts the same number under a larger limit.
    const int32_t MAX = 2147483647;
    // An absent field and a bad one end differently: without a field the call succeeds with
    // SF_DEFAULT_LENGTH and announced false, while a field with an unreadable, empty, negative or
    // conflicting value fails. A sign is allowed in front of the digits, so "+5" is 5 and "-0" is
    // 0, but "+-5" is refused. Leading zeros do not count towards the size of the number.
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n", MAX, 0, 3, true},
        {"HTTP/1.0 200 OK\r\ncontent-LENGTH: 12\r\n\r\n", MAX, 0, 12, true},
        {"HTTP/1.0 200 OK\r\nContent-Length:12\r\n\r\n", MAX, 0, 12, true},
        {"HTTP/1.0 200 OK\r\n\r\n", MAX, 0, SF_DEFAULT_LENGTH, false},
        {"HTTP/1.0 200 OK\r\nContent-Length: \t 0 \r\n\r\n", MAX, 0, 0, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: +5\r\n\r\n", MAX, 0, 5, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: -0\r\n\r\n", MAX, 0, 0, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 2147483647\r\n\r\n", MAX, 0, MAX, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n", 1000, 0, 1000, true},
        // Only a field named exactly Content-Length counts, wherever it stands.
        {"HTTP/1.0 200 OK\r\nX-Original-Content-Length: 1024\r\nContent-Length: 2048\r\n\r\n", MAX,
         0, 2048, true},
        {"HTTP/1.0 200 OK\r\nX-Original-Content-Length: 1024\r\n\r\n", MAX, 0, SF_DEFAULT_LENGTH,
         false},
        {"HTTP/1.0 200 OK\r\nContent-Lengths: 5\r\nContent-Length-X: 6\r\n\r\n", MAX, 0,
         SF_DEFAULT_LENGTH, false},
        {"HTTP/1.0 200 OK\r\nContent-Length : 5\r\n\r\n", MAX, 0, SF_DEFAULT_LENGTH, false},
        {"HTTP/1.0 200 OK\r\nX: a Content-Length: 5\r\n\r\n", MAX, 0, SF_DEFAULT_LENGTH, false},
        {"HTTP/1.0 200 OK Content-Length: 5\r\n\r\n", MAX, 0, SF_DEFAULT_LENGTH, false},
        {"HTTP/1.0 200 OK\r\nX: 1\nContent-Length: 5\r\n\r\n", MAX, 0, SF_DEFAULT_LENGTH, false},
        // Duplicates: the same value is one length, different values none.
        {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n", MAX, 0, 5, true},
        {"HTTP/1.0 200 OK\r\nX: 1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", MAX,
         SF_ERROR_LENGTH, 7, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nContent-Length: x\r\n\r\n", MAX, SF_ERROR_LENGTH,
         7, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 5, 5\r\n\r\n", MAX, SF_ERROR_LENGTH, 7, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", MAX, SF_ERROR_LENGTH, 7, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\n", MAX, SF_ERROR_LENGTH, 7, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: \r\n\r\n", MAX, SF_ERROR_LENGTH, 7, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 12abc\r\n\r\n", MAX, SF_ERROR_LENGTH, 7, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 1 2\r\n\r\n", MAX, SF_ERROR_LENGTH, 7, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: +-5\r\n\r\n", MAX, SF_ERROR_LENGTH, 7, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 00000000000000000000000042\r\n\r\n", MAX, 0, 42, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 2147483648\r\n\r\n", MAX, SF_ERROR_LENGTH, 7, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", MAX, SF_ERROR_LENGTH,
         7, true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 1001\r\n\r\n", 1000, SF_ERROR_LENGTH, 7, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.header);
        // Neither start value is a neutral one: 7 shows whether a failed call left the length
        // alone, and true shows that an absent field really sets announced to false.
        int64_t length = 7;
        bool announced = true;
        EXPECT_EQ(ReadContentLength(c.header, c.limit, length, announced), c.code);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(announced, c.announced);
    }
}

// Lengths at each boundary of the 32- and 64-bit readings, with a limit that takes them all.
TEST(ReadContentLength, ReadsLengthsUpTo2To63Minus1)
{
    // With the largest possible limit, a refusal can only come from reading the number.
    // 9223372036854775808 is 2^63, one more than int64_t holds, and 18446744073709551616 is 2^64,
    // which would wrap to 0 if the overflow went unnoticed.
    const int64_t LIMIT = INT64_MAX;
    const struct
    {
        const char* value;
        int32_t code;
        int64_t length;
    } cases[] = {
        {"2147483647", 0, 2147483647},
        {"2147483648", 0, 2147483648},
        {"4294967295", 0, 4294967295},
        {"4294967296", 0, 4294967296},
        {"9223372036854775807", 0, INT64_MAX},
        {"9223372036854775808", SF_ERROR_LENGTH, 7},
        {"18446744073709551616", SF_ERROR_LENGTH, 7},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        int64_t length = 7;
        // Starts as false, the opposite of the test above, so that a success must set it and a
        // failure must leave it.
        bool announced = false;
        const std::string header =
            std::string("HTTP/1.0 200 OK\r\nContent-Length: ") + c.value + "\r\n\r\n";
        EXPECT_EQ(ReadContentLength(header, LIMIT, length, announced), c.code);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(announced, c.code == 0);
    }
    // The limit still holds above 32 bits.
    int64_t length = 0;
    bool announced = false;
    // The value is 2^32 + 1 and the limit 2^32. A value cut to 32 bits would be 1 and would slip
    // under the limit.
    EXPECT_EQ(ReadContentLength("HTTP/1.0 200 OK\r\nContent-Length: 4294967297\r\n\r\n", 4294967296,
                                length, announced),
              SF_ERROR_LENGTH);
}

// What a whole exchange comes to when the response arrives in the given receives (and the
// server then closes, if `closes`): the body stored, and the result code or completion.
struct Outcome
{
    bool headerAccepted = false;
    // Stays -1 until a header is accepted, so a refused response can be told from an accepted
    // length of 0.
    int64_t contentLength = -1;
    std::string body;
    int32_t error = 0;
    bool finished = false;
    // Stays -1 until a header is accepted. A 0 then means that the body starts at the first byte
    // of the file, even if a range was asked for.
    int64_t resumedFrom = -1;
    bool restartWhole = false;
    int receivesAfterEnd = 0; // receives offered after the job ended: must stay 0
};

// Plays the part of the download job: it copies each receive into the reader's own space, hands
// over the byte count and acts on the returned step until one ends the job. The default range is
// that of a plain request for the whole file.
Outcome RunExchange(const std::vector<std::string>& receives, bool closes,
                    int64_t limit = 2147483647, const cResumeRange& range = {})
{
    cResponseReader reader(limit, range);
    Outcome outcome;
    bool ended = false;
    // Body bytes add up over the steps, while error, finished and restartWhole are overwritten, so
    // the outcome holds what the last step said.
    auto apply = [&](const cReceiveStep& step)
    {
        // A step is a failure or a completion, never both; a step with neither asks for more
        // bytes.
        EXPECT_FALSE(step.error != 0 && step.finished);
        if (step.headerAccepted)
        {
            EXPECT_FALSE(outcome.headerAccepted) << "header accepted twice";
            outcome.headerAccepted = true;
            outcome.contentLength = step.contentLength;
            outcome.resumedFrom = step.resumedFrom;
        }
        // The piece is stored whatever the step's error is, because one step can carry both. With
        // a length of 3 and the receives "ab" and "cdef", the second step hands over "c" together
        // with SF_ERROR_EXCESS, and the body becomes "abc". The bytes are copied here, before the
        // next receive is written into the reader.
        if (step.pieceSize != 0)
        {
            EXPECT_TRUE(outcome.headerAccepted) << "a piece before the header";
            outcome.body.append(step.piece, step.pieceSize);
        }
        outcome.error = step.error;
        outcome.finished = step.finished;
        outcome.restartWhole = step.restartWhole;
        // An answer that leads to a restart must not have passed on a header or body bytes, or
        // bytes of the wrong range would already have been stored.
        EXPECT_FALSE(step.restartWhole && (step.headerAccepted || step.pieceSize != 0));
        ended = step.Ends();
    };
    EXPECT_TRUE(reader.HasBuffer());
    for (const std::string& bytes : receives)
    {
        if (ended)
        {
            // Receives after the end are counted but not fed to the reader. The tests that check
            // for 0 so prove that the job ended on the last receive of the case and not earlier.
            ++outcome.receivesAfterEnd;
            continue;
        }
        // The caller fills the reader's space itself, so a receive written into a case must not be
        // longer than the room left at that moment.
        EXPECT_LE(bytes.size(), static_cast<size_t>(reader.Room()));
        bytes.copy(reader.Space(), bytes.size());
        apply(reader.Received(bytes.size()));
    }
    // A close is reported only while the job still runs. With closes false the outcome stays as
    // the last receive left it, which is how the cases show that a body ended without waiting for
    // the close.
    if (!ended && closes)
        apply(reader.Closed());
    return outcome;
}

TEST(ResponseReader, FramesTheBodyByTheAnnouncedLength)
{
    const std::string ok = "HTTP/1.0 200 OK\r\n";
    const std::string body32k(SF_DEFAULT_LENGTH, 'x');
    // A header that ends exactly at the bound once its blank line is added.
    std::string atBound = ok + "Content-Length: 0\r\nX: ";
    // Fills the text up to four bytes below SF_HEADER_LIMIT, so "\r\n\r\n" brings the header to
    // exactly the limit, which is accepted. The case past the bound adds one more "h" and is
    // refused with SF_ERROR_STATUS.
    atBound.append(SF_HEADER_LIMIT - atBound.size() - 4, 'h');
    struct Case
    {
        const char* name;
        std::vector<std::string> receives;
        bool closes;
        int32_t error;
        bool finished;
        int32_t contentLength;
        std::string body;
    };
    // An announced body ends at its last byte, even with the connection still open. Without a
    // length field SF_DEFAULT_LENGTH bytes are expected, but only the close completes them, since
    // one more byte may still follow and make it an excess. The header in pieces is cut inside the
    // status, the field name and the blank line; its fifth receive ends the header and brings the
    // first two body bytes. The 404 is refused from its status line alone, before any blank line.
    const Case cases[] = {
        {"abc", {ok + "Content-Length: 3\r\n\r\nabc"}, true, 0, true, 3, "abc"},
        {"abc ends at its last byte, the connection still open",
         {ok + "Content-Length: 3\r\n\r\nabc"},
         false,
         0,
         true,
         3,
         "abc"},
        {"announced body over several receives ends at its last byte",
         {ok + "Content-Length: 5\r\n\r\nab", "cd", "e"},
         false,
         0,
         true,
         5,
         "abcde"},
        {"no length, 32768 bytes wait for the close",
         {ok + "\r\n", body32k},
         false,
         0,
         false,
         SF_DEFAULT_LENGTH,
         body32k},
        {"the length of an other field is not taken",
         {"HTTP/1.0 200 OK\r\nX-Original-Content-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
         false,
         0,
         true,
         2,
         "ab"},
        {"conflicting lengths",
         {ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc"},
         true,
         SF_ERROR_LENGTH,
         false,
         -1,
         ""},
        {"header alone, then body",
         {ok + "Content-Length: 3\r\n\r\n", "ab", "c"},
         true,
         0,
         true,
         3,
         "abc"},
        {"header in pieces",
         {"HTTP/1.", "0 200 O", "K\r\nContent-Le", "ngth: 3\r", "\n\r", "\nab", "c"},
         true,
         0,
         true,
         3,
         "abc"},
        {"zero length ends at the blank line",
         {ok + "Content-Length: 0\r\n\r\n"},
         false,
         0,
         true,
         0,
         ""},
        {"zero length then a byte",
         {ok + "Content-Length: 0\r\n\r\nx"},
         true,
         SF_ERROR_EXCESS,
         false,
         0,
         ""},
        {"no length, 32768 bytes",
         {ok + "\r\n", body32k},
         true,
         0,
         true,
         SF_DEFAULT_LENGTH,
         body32k},
        {"no length, fewer bytes",
         {ok + "\r\nabc"},
         true,
         SF_ERROR_SHORT,
         false,
         SF_DEFAULT_LENGTH,
         "abc"},
        {"no length, more bytes",
         {ok + "\r\n", body32k + "y"},
         true,
         SF_ERROR_EXCESS,
         false,
         SF_DEFAULT_LENGTH,
         body32k},
        {"closed before the length",
         {ok + "Content-Length: 5\r\n\r\nabc"},
         true,
         SF_ERROR_SHORT,
         false,
         5,
         "abc"},
        {"excess stops at the first extra byte",
         {ok + "Content-Length: 3\r\n\r\nab", "cdef"},
         true,
         SF_ERROR_EXCESS,
         false,
         3,
         "abc"},
        {"length in the body only",
         {ok + "\r\nContent-Length: 3\r\n"},
         true,
         SF_ERROR_SHORT,
         false,
         SF_DEFAULT_LENGTH,
         "Content-Length: 3\r\n"},
        {"404 is refused at once",
         {"HTTP/1.1 404 Not Found\r\n"},
         false,
         SF_ERROR_NOT_FOUND,
         false,
         -1,
         ""},
        {"301",
         {"HTTP/1.1 301 Moved Permanently\r\nLocation: x\r\n\r\n"},
         true,
         SF_ERROR_STATUS,
         false,
         -1,
         ""},
        {"200 Bad",
         {"HTTP/1.1 200 Bad\r\nContent-Length: 1\r\n\r\nx"},
         true,
         SF_ERROR_STATUS,
         false,
         -1,
         ""},
        {"200 ok", {"HTTP/1.1 200 ok\r\nContent-Length: 1\r\n\r\nx"}, true, 0, true, 1, "x"},
        {"closed before any byte", {}, true, SF_ERROR_STATUS, false, -1, ""},
        {"closed inside the header",
         {ok + "Content-Length: 3\r\n"},
         true,
         SF_ERROR_STATUS,
         false,
         -1,
         ""},
        {"short blank-line-only response", {"\r\n\r\n"}, true, SF_ERROR_STATUS, false, -1, ""},
        {"negative length",
         {ok + "Content-Length: -5\r\n\r\n"},
         true,
         SF_ERROR_LENGTH,
         false,
         -1,
         ""},
        {"header at the bound", {atBound + "\r\n\r\n"}, false, 0, true, 0, ""},
        {"header past the bound", {atBound + "h\r\n\r\n"}, true, SF_ERROR_STATUS, false, -1, ""},
        {"header never ends",
         {ok, std::string(SF_HEADER_LIMIT, 'h')},
         true,
         SF_ERROR_STATUS,
         false,
         -1,
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Outcome outcome = RunExchange(c.receives, c.closes);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.finished, c.finished);
        // A case of -1 whose header was never accepted has no length to compare.
        const bool lengthKnown = c.contentLength >= 0 || outcome.headerAccepted;
        // If the case expects -1 and no header was accepted, the value is compared with itself and
        // passes. If a header was accepted against expectation, the -1 is really compared and the
        // case fails.
        EXPECT_EQ(outcome.contentLength, lengthKnown ? c.contentLength : outcome.contentLength);
        EXPECT_EQ(outcome.body, c.body);
        EXPECT_EQ(outcome.receivesAfterEnd, 0);
    }
}

// A refused status tells a host that may do better elsewhere (5xx, 404) from every other.
TEST(RefusedStatusCode, TellsServerErrorsAndMissingFilesApart)
{
    // The status must be exactly three digits to be told apart: "5000", "4040", "5x3" and the
    // cut-off "50" all fall back to SF_ERROR_STATUS. Of the 4xx statuses shown only 404 has a code
    // of its own; 410 is treated like 403.
    const struct
    {
        const char* response;
        int32_t code;
    } cases[] = {
        {"HTTP/1.1 503 Service Unavailable\r\n", SF_ERROR_SERVER_STATUS},
        {"HTTP/1.0 500 Internal Server Error\r\n", SF_ERROR_SERVER_STATUS},
        {"HTTP/1.1 599 x\r\n", SF_ERROR_SERVER_STATUS},
        {"HTTP/1.1 404 Not Found\r\n", SF_ERROR_NOT_FOUND},
        {"HTTP/1.1 403 Forbidden\r\n", SF_ERROR_STATUS},
        {"HTTP/1.1 410 Gone\r\n", SF_ERROR_STATUS},
        {"HTTP/1.1 5000 x\r\n", SF_ERROR_STATUS},
        {"HTTP/1.1 5x3 x\r\n", SF_ERROR_STATUS},
        {"HTTP/1.1 4040\r\n", SF_ERROR_STATUS},
        {"HTTP/1.1 50", SF_ERROR_STATUS},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.response);
        EXPECT_EQ(RefusedStatusCode(c.response), c.code);
    }
}

// The connection carries the next request only after an answer the server agreed to keep it
// open for, framed by an exact length field and read to its last byte.
TEST(ResponseReader, ReusesTheConnectionOnlyAfterAnExactlyFramedAnswer)
{
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::string partial = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\n";
    // The two values are the offset to go on from and the total size. A range header names the
    // last byte itself, so offset 4 of 10 is "4-9", the six bytes "efghij".
    const cResumeRange range{4, 10};
    // For a plain request the server must name keep-alive itself, even if its status line says
    // HTTP/1.1. For a range request an HTTP/1.1 answer is enough, but an HTTP/1.0 one is not. A
    // close outweighs a keep-alive beside it, and names are compared as whole tokens, so
    // "keep-alives" does not count. A length field is needed even where the range already tells
    // the size.
    const struct
    {
        const char* name;
        std::string response;
        cResumeRange range;
        bool reuse;
    } cases[] = {
        {"keep-alive and a length",
         ok + "Connection: keep-alive\r\nContent-Length: 3\r\n\r\nabc",
         {},
         true},
        {"token in any case, among others",
         ok + "Connection: Upgrade, Keep-Alive\r\nContent-Length: 3\r\n\r\nabc",
         {},
         true},
        {"no Connection field", ok + "Content-Length: 3\r\n\r\nabc", {}, false},
        {"close", ok + "Connection: close\r\nContent-Length: 3\r\n\r\nabc", {}, false},
        {"keep-alive and close",
         ok + "Connection: keep-alive\r\nConnection: close\r\nContent-Length: 3\r\n\r\nabc",
         {},
         false},
        {"keep-alive-ish token",
         ok + "Connection: keep-alives\r\nContent-Length: 3\r\n\r\nabc",
         {},
         false},
        {"no length field", ok + "Connection: keep-alive\r\n\r\nabc", {}, false},
        {"body not read to its end",
         ok + "Connection: keep-alive\r\nContent-Length: 4\r\n\r\nabc",
         {},
         false},
        {"rest of a part with a length",
         partial + "Connection: keep-alive\r\nContent-Length: 6\r\n\r\nefghij", range, true},
        {"rest of a part without a length", partial + "Connection: keep-alive\r\n\r\nefghij", range,
         false},
        // A range is asked for with HTTP/1.1, whose answers keep the connection by default.
        {"HTTP/1.1 rest of a part, no Connection field",
         partial + "Content-Length: 6\r\n\r\nefghij", range, true},
        {"HTTP/1.1 rest of a part, close",
         partial + "Connection: close\r\nContent-Length: 6\r\n\r\nefghij", range, false},
        {"HTTP/1.1 rest of a part without a length", partial + "\r\nefghij", range, false},
        {"HTTP/1.0 rest of a part, no Connection field",
         "HTTP/1.0 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\nContent-Length: "
         "6\r\n\r\nefghij",
         range, false},
        {"HTTP/1.1 whole file to a range request, no Connection field",
         ok + "Content-Length: 3\r\n\r\nabc", range, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        cResponseReader reader(1000, c.range);
        // Stops the test here if there is no buffer, because the next line writes into it.
        ASSERT_TRUE(reader.HasBuffer());
        c.response.copy(reader.Space(), c.response.size());
        const cReceiveStep step = reader.Received(c.response.size());
        // The cases without reuse are no failures either: three bytes of an announced four give no
        // error, yet the rest of that body would still arrive on the connection and be taken for
        // the next answer.
        EXPECT_EQ(step.error, 0);
        EXPECT_EQ(reader.MayReuseConnection(), c.reuse);
    }
}

// A body with a transfer coding is framed by no length: to a range request (HTTP/1.1) the
// answer is dropped and the whole file asked for again with a plain HTTP/1.0 request.
TEST(ResponseReader, RefusesACodedBody)
{
    const cResumeRange range{4, 10};
    // The body is one chunk of six bytes and the closing empty chunk. Stored as it stands, the "6"
    // and "0" lines and their line breaks would end up in the file among "efghij".
    const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n6\r\nefghij\r\n0\r\n\r\n";
    const struct
    {
        const char* name;
        std::string response;
        cResumeRange range;
        int32_t error;
        // The last row fits the range in every other way, with the right bytes and a matching
        // length of 6, so the coding field alone must cause the refusal. The error is 0
        // throughout: a restart is a request to ask again, not a failed download.
        bool restartWhole;
    } cases[] = {
        {"a chunked part",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\n" + chunked, range, 0,
         true},
        {"a chunked whole file to a range request", "HTTP/1.1 200 OK\r\n" + chunked, range, 0,
         true},
        {"a coding in another case, beside a length",
         "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 4-9/10\r\nContent-Length: 6\r\n"
         "transfer-encoding: gzip\r\n\r\nefghij",
         range, 0, true},
    };
    for (const auto& c : cases)
    {
        const Outcome outcome = RunExchange({c.response}, true, 1000, c.range);
        EXPECT_FALSE(outcome.headerAccepted) << c.name;
        EXPECT_EQ(outcome.body, "") << c.name;
        EXPECT_EQ(outcome.error, c.error) << c.name;
        EXPECT_EQ(outcome.restartWhole, c.restartWhole) << c.name;
    }
}

TEST(BuildRequest, AsksForTheRestOnlyWhenResuming)
{
    struct Case
    {
        // An optional third value is the end of the range, not included: {40, 100, 41} asks for
        // the single byte 40-40. Without it the request runs to the end of the file, and offset 0
        // then means a plain request. With it offset 0 is a real range, so {0, 100, 10} gives
        // "bytes=0-9".
        cResumeRange range;
        const char* rangeLine; // between the Host line and the fixed tail, or ""
    };
    const Case cases[] = {
        {{0, 100}, ""},
        {{1, 100}, "\r\nRange: bytes=1-"},
        {{1048576, 1073741824}, "\r\nRange: bytes=1048576-"},
        {{100, 100}, ""}, // nothing left to ask for: a plain request
        {{-5, 100}, ""},
        // A block patch's missing ranges, from the first byte on as well.
        {{0, 100, 10}, "\r\nRange: bytes=0-9"},
        {{40, 100, 100}, "\r\nRange: bytes=40-99"},
        {{40, 100, 41}, "\r\nRange: bytes=40-40"},
        {{40, 100, 40}, ""},  // empty
        {{40, 100, 101}, ""}, // past the end of the file
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rangeLine);
        // A range goes out as HTTP/1.1, which every common server honours (lighttpd ignores
        // Range on HTTP/1.0); a plain request stays HTTP/1.0.
        const std::string version = *c.rangeLine != 0 ? "HTTP/1.1" : "HTTP/1.0";
        // The Range line brings its own leading "\r\n" and none at its end, since the fixed tail
        // starts with one. A second line break there would end the header early.
        EXPECT_EQ(BuildRequest("h/WIN/big.pak", c.range), "GET http://h/WIN/big.pak " + version +
                                                              "\r\nHost: h" + c.rangeLine +
                                                              std::string(HTTP_REQUEST_TAIL));
    }
}

// The first byte, last byte and total must all agree with the request, since bytes from another
// place or from a file of another size would spoil the part already stored.
TEST(MatchesContentRange, TakesExactlyTheRestAskedFor)
{
    const cResumeRange range{4, 10};
    struct Case
    {
        const char* fields;
        bool matches;
    };
    // A Content-Length may be missing, but if present it must be the size of the part, here 6, not
    // the 10 of the whole file. Unlike equal duplicate lengths in ReadContentLength, two equal
    // Content-Range fields are refused. Signs are not allowed; a few leading zeros are, but not
    // the long zero-padded total.
    const Case cases[] = {
        {"Content-Range: bytes 4-9/10\r\n", true},
        {"content-range: BYTES 4-9/10\r\nContent-Length: 6\r\n", true},
        {"Content-Length: 6\r\nContent-Range:bytes 4-9/10 \r\n", true},
        {"Content-Range: bytes 4-9/10\r\nContent-Length: 10\r\n", false},
        {"Content-Range: bytes 4-9/10\r\nContent-Length: x\r\n", false},
        {"Content-Range: bytes 0-9/10\r\n", false},
        {"Content-Range: bytes 4-8/10\r\n", false},
        {"Content-Range: bytes 4-9/11\r\n", false},
        {"Content-Range: bytes 4-9/*\r\n", false},
        {"Content-Range: bytes */10\r\n", false},
        {"Content-Range: bytes 4-9/10x\r\n", false},
        {"Content-Range: bytes 4-9/00000000000000000010\r\n", false},
        {"Content-Range: items 4-9/10\r\n", false},
        {"Content-Range: bytes -4-9/10\r\n", false},
        {"Content-Range: bytes +4-9/10\r\n", false},
        {"Content-Range: bytes 0000000004-0000000009/0000000010\r\n", true},
        // Only fields of exactly these names count.
        {"X-Original-Content-Length: 10\r\nContent-Range: bytes 4-9/10\r\n", true},
        {"X-Content-Range: bytes 4-9/10\r\n", false},
        {"Content-Range: bytes 4-9/10\r\nContent-Range: bytes 4-9/10\r\n", false},
        {"Content-Range: bytes 4-9/10\r\nContent-Length: 6\r\nContent-Length: 7\r\n", false},
        {"", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fields);
        const std::string header =
            std::string("HTTP/1.1 206 Partial Content\r\n") + c.fields + "\r\n";
        EXPECT_EQ(MatchesContentRange(header, range), c.matches);
    }
    // Offset 0 without an end is no resume, and BuildRequest sends no Range line for it. So even a
    // field that describes the whole file correctly does not match.
    EXPECT_FALSE(MatchesContentRange("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes "
                                     "0-9/10\r\n\r\n",
                                     cResumeRange{0, 10}));
}

// The rest of a file whose total and offset lie at each boundary, and the request that asks
// for it.
TEST(MatchesContentRange, TakesRangesOfFilesUpTo2To63Minus1)
{
    // The offsets sit one below the total in most rows, which leaves a single byte whose first and
    // last position are equal. The 5 GiB row continues at 4 GiB, where an offset cut to 32 bits
    // would read as 0.
    const struct
    {
        int64_t offset;
        int64_t total;
        const char* field;
        const char* request;
    } cases[] = {
        {2147483646, 2147483647, "bytes 2147483646-2147483646/2147483647",
         "Range: bytes=2147483646-"},
        {2147483647, 2147483648, "bytes 2147483647-2147483647/2147483648",
         "Range: bytes=2147483647-"},
        {4294967294, 4294967295, "bytes 4294967294-4294967294/4294967295",
         "Range: bytes=4294967294-"},
        {4294967295, 4294967296, "bytes 4294967295-4294967295/4294967296",
         "Range: bytes=4294967295-"},
        {4294967296, 5368709120, "bytes 4294967296-5368709119/5368709120",
         "Range: bytes=4294967296-"},
        {1, INT64_MAX, "bytes 1-9223372036854775806/9223372036854775807", "Range: bytes=1-"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.field);
        const cResumeRange range{c.offset, c.total};
        // RangeField gives the bare field without line breaks; BuildRequest is where it gets its
        // place between the Host line and the tail.
        EXPECT_EQ(RangeField(range), c.request);
        EXPECT_TRUE(MatchesContentRange(
            std::string("HTTP/1.1 206 Partial Content\r\nContent-Range: ") + c.field + "\r\n\r\n",
            range));
    }
    // One past the largest total is no number the reader takes.
    const cResumeRange largest{1, INT64_MAX};
    // Both numbers are one higher than the range allows: the last byte should be 2^63 - 2 and the
    // total 2^63 - 1. The total given, 2^63, no longer fits int64_t.
    EXPECT_FALSE(MatchesContentRange("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes "
                                     "1-9223372036854775807/9223372036854775808\r\n\r\n",
                                     largest));
    // A 206 past 4 GiB is framed by the range: the piece after the header is stored.
    const cResumeRange wide{5368709110, 5368709120};
    cResponseReader reader(INT64_MAX, wide);
    const std::string answer = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes "
                               "5368709110-5368709119/5368709120\r\nContent-Length: 10\r\n\r\n"
                               "0123456789";
    std::memcpy(reader.Space(), answer.data(), answer.size());
    const cReceiveStep step = reader.Received(answer.size());
    EXPECT_TRUE(step.headerAccepted);
    // Cut to 32 bits the offset would be 1073741814, and the piece would be written in the wrong
    // place of the file.
    EXPECT_EQ(step.resumedFrom, 5368709110);
    // This is the length of the part, 5368709120 - 5368709110 = 10, not the size of the file.
    EXPECT_EQ(step.contentLength, 10);
    EXPECT_EQ(std::string(step.piece, step.pieceSize), "0123456789");
    // The tenth byte completes the part, with no call of Closed().
    EXPECT_TRUE(step.finished);
}

TEST(MatchesContentRange, TakesExactlyTheMiddleRangeAskedFor)
{
    // The end of 30 is not included, so the answer must be "0-29/100" and hold 30 bytes. Because
    // an end is given, offset 0 is a valid range here, unlike {0, 10} in the test above.
    const cResumeRange range{0, 100, 30};
    const struct
    {
        const char* fields;
        bool matches;
    } cases[] = {
        {"Content-Range: bytes 0-29/100\r\n", true},
        {"Content-Range: bytes 0-29/100\r\nContent-Length: 30\r\n", true},
        {"Content-Range: bytes 0-29/100\r\nContent-Length: 100\r\n", false},
        {"Content-Range: bytes 0-99/100\r\n", false},
        {"Content-Range: bytes 0-28/100\r\n", false},
        {"Content-Range: bytes 1-29/100\r\n", false},
        {"Content-Range: bytes 0-29/101\r\n", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fields);
        const std::string header =
            std::string("HTTP/1.1 206 Partial Content\r\n") + c.fields + "\r\n";
        EXPECT_EQ(MatchesContentRange(header, range), c.matches);
    }
}

TEST(ResponseReader, ContinuesAPartOnlyWithTheRangeAskedFor)
{
    const cResumeRange range{4, 10};
    const std::string partial = "HTTP/1.1 206 Partial Content\r\n";
    const std::string fits = partial + "Content-Range: bytes 4-9/10\r\nContent-Length: 6\r\n\r\n";
    struct Case
    {
        const char* name;
        cResumeRange range;
        std::vector<std::string> receives;
        int32_t error;
        bool finished;
        bool restartWhole;
        int32_t resumedFrom; // -1: no header accepted
        int32_t contentLength;
        std::string body;
    };
    // Three kinds of unwanted answer end differently. A 200 is taken as the whole file, with
    // resumedFrom 0. A 206 with another range, another total or no range field gives a restart
    // without an error. A 416, a 206 nobody asked for and "2060" are refused with SF_ERROR_STATUS.
    // The answer in pieces has no length field, so its 6 comes from the range alone.
    const Case cases[] = {
        {"the rest", range, {fits + "efghij"}, 0, true, false, 4, 6, "efghij"},
        {"the rest in pieces",
         range,
         {"HTTP/1.1 206 Part", "ial Content\r\nContent-Range: bytes 4-9/10\r\n\r\nef", "ghij"},
         0,
         true,
         false,
         4,
         6,
         "efghij"},
        {"the rest, cut short", range, {fits + "efg"}, SF_ERROR_SHORT, false, false, 4, 6, "efg"},
        {"the rest, and more",
         range,
         {fits + "efghijk"},
         SF_ERROR_EXCESS,
         false,
         false,
         4,
         6,
         "efghij"},
        {"200 sends the whole file",
         range,
         {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabcdefghij"},
         0,
         true,
         false,
         0,
         10,
         "abcdefghij"},
        {"another range",
         range,
         {partial + "Content-Range: bytes 0-9/10\r\n\r\nabcdefghij"},
         0,
         false,
         true,
         -1,
         -1,
         ""},
        {"another size",
         range,
         {partial + "Content-Range: bytes 4-10/11\r\n\r\nefghijk"},
         0,
         false,
         true,
         -1,
         -1,
         ""},
        {"no range field",
         range,
         {partial + "Content-Length: 6\r\n\r\nefghij"},
         0,
         false,
         true,
         -1,
         -1,
         ""},
        {"206 without asking",
         cResumeRange{},
         {fits + "efghij"},
         SF_ERROR_STATUS,
         false,
         false,
         -1,
         -1,
         ""},
        {"416 is refused",
         range,
         {"HTTP/1.1 416 Range Not Satisfiable\r\n\r\n"},
         SF_ERROR_STATUS,
         false,
         false,
         -1,
         -1,
         ""},
        {"206x is no partial answer",
         range,
         {"HTTP/1.1 2060 Partial\r\n\r\n"},
         SF_ERROR_STATUS,
         false,
         false,
         -1,
         -1,
         ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Outcome outcome = RunExchange(c.receives, true, 2147483647, c.range);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.finished, c.finished);
        EXPECT_EQ(outcome.restartWhole, c.restartWhole);
        // Tells a whole file sent instead of the rest (0) from an answer whose header was not
        // accepted (-1); a job that mixed them up would add a whole file to the end of the part.
        EXPECT_EQ(outcome.resumedFrom, c.resumedFrom);
        EXPECT_EQ(outcome.contentLength, c.contentLength);
        EXPECT_EQ(outcome.body, c.body);
        EXPECT_EQ(outcome.receivesAfterEnd, 0);
    }
}

} // namespace

namespace
{

TEST(PartRecord, ReadsBackOnlyWhatItWrote)
{
    // The longest version that is read; 33 characters are refused. The cases keep a pointer into
    // this string, so it must outlive them.
    const std::string longest(32, 't');
    struct Case
    {
        std::string text;
        bool read;
        const char* version;
        uint64_t size;
    };
    // Only the exact written form is read: version, one space, digits without sign or leading
    // zeros, and a single "\n" at the end. The line end is required, so a record cut off while
    // being written cannot pass with a shortened number. A size of 0 is valid, and the largest is
    // 2^63 - 1 although the field is unsigned.
    const Case cases[] = {
        {FormatPartRecord({"v1", 1048576}), true, "v1", 1048576},
        {"v1 2147483647\n", true, "v1", 2147483647u},
        {"v1 2147483648\n", true, "v1", 2147483648u},
        {"v1 4294967295\n", true, "v1", 4294967295u},
        {"v1 4294967296\n", true, "v1", 4294967296u},
        {FormatPartRecord({"v1", 9223372036854775807u}), true, "v1", 9223372036854775807u},
        {"v1 9223372036854775808\n", false, "", 0},
        {"v1 18446744073709551615\n", false, "", 0},
        {FormatPartRecord({longest, 4294967295u}), true, longest.c_str(), 4294967295u},
        {"v1 1048576\n", true, "v1", 1048576},
        {"v1 1048576", false, "", 0},
        {"v1 1048576\r\n", false, "", 0},
        {"v1  1048576\n", false, "", 0},
        {"v1 01048576\n", false, "", 0},
        {"v1 -5\n", false, "", 0},
        {"v1 +5\n", false, "", 0},
        {"v1 5x\n", false, "", 0},
        {"v1 0\n", true, "v1", 0},
        {" 5\n", false, "", 0},
        {std::string(33, 't') + " 5\n", false, "", 0},
        {std::string("v\0 5\n", 5), false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        // A new record for each case, so a failed read must leave the version empty and the size
        // 0, with nothing half filled in.
        cPartRecord record;
        EXPECT_EQ(ParsePartRecord(c.text, record), c.read);
        EXPECT_EQ(record.version, c.version);
        EXPECT_EQ(record.size, c.size);
    }
}

TEST(PartRecord, ResumesOnlyAPartOfTheSameListedFile)
{
    // 8 MiB, large enough for a part to be resumed at all; the last check of this test covers
    // files below PART_RESUME_MIN_SIZE.
    const uint32_t SIZE = 8 * 1024 * 1024;
    const cPartRecord record{"v2", SIZE};
    struct Case
    {
        const char* what;
        bool recordRead;
        const char* version;
        uint64_t size;
        uint64_t partLength;
        // The offset to go on from; 0 means that the download starts again from the first byte.
        uint64_t resumable;
    };
    // The record must have been read and must name the same version and size, or the part may
    // belong to another file. The length must also lie strictly between 0 and the size: at the
    // full size there is no rest to ask for, and a longer part cannot come from this file.
    const Case cases[] = {
        {"same tag and size", true, "v2", SIZE, 5000, 5000},
        {"one byte missing", true, "v2", SIZE, SIZE - 1, SIZE - 1},
        {"tag changed", true, "v3", SIZE, 5000, 0},
        {"size changed", true, "v2", SIZE + 1, 5000, 0},
        {"no record", false, "v2", SIZE, 5000, 0},
        {"empty part", true, "v2", SIZE, 0, 0},
        {"part already whole", true, "v2", SIZE, SIZE, 0},
        {"part longer than the file", true, "v2", SIZE, SIZE + 10, 0},
    };
    // A part past 4 GiB of a file of 5 GiB continues where it stopped.
    const uint64_t FIVE_GIB = 5ull << 30;
    EXPECT_EQ(ResumableBytes(true, {"v2", FIVE_GIB}, "v2", FIVE_GIB, FIVE_GIB - 1), FIVE_GIB - 1);
    // The part is 4294967301 bytes long; cut to 32 bits this would be 5, and the download would go
    // on from the wrong place.
    EXPECT_EQ(ResumableBytes(true, {"v2", FIVE_GIB}, "v2", FIVE_GIB, (4ull << 30) + 5),
              (4ull << 30) + 5);
    EXPECT_EQ(ResumableBytes(true, {"v2", FIVE_GIB}, "v2", FIVE_GIB + 1, 5000), 0u);
    // The patch record starts with a word of its own before version and size, and here too the
    // size is written in full beyond 32 bits.
    EXPECT_EQ(FormatPatchRecord("v2", FIVE_GIB, "ab"), "patch v2 5368709120 ab\n");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ResumableBytes(c.recordRead, record, c.version, c.size, c.partLength),
                  c.resumable);
    }
    const cPartRecord small{"v2", PART_RESUME_MIN_SIZE - 1};
    // Version, size and part length would all allow a resume here; only the file size, one byte
    // below the minimum, makes the result 0.
    EXPECT_EQ(ResumableBytes(true, small, "v2", PART_RESUME_MIN_SIZE - 1, 10), 0u);
}

} // namespace
