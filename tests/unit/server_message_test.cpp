// tests/unit/server_message_test.cpp -- what vantor-scores makes of the bytes a client sent
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "server/scores_message.h"
#include "tests/support/net_test_socket.h"

namespace {

// Feeds byte strings to scores_message_parse and checks the kind, refusal reason and fields that
// come back, with no server or socket involved. Small helpers build well-formed messages with the
// protocol's own encoders, and the cases then cut, extend or overwrite those bytes. Two
// parameterized suites cover the kind decided for a buffer and the stored form of a name; plain
// tests cover refusal reasons, ignored reserved bytes and the course number. The messages travel
// as std::string because they contain zero bytes, so their length has to come from size().
std::string request_bytes(uint32_t course) {
    const score_request_bytes bytes = score_request_encode(course);
    return std::string(bytes.begin(), bytes.end());
}

// Starts from a submit with an empty name and overwrites the start of its name field in place. The
// replaced count equals field.size(), so the message keeps its length as long as field has at most
// 32 bytes. This gets bytes into the field that a normally encoded name would not have, such as 32
// bytes without a zero.
std::string submit_with_name_field(const std::string& field) {
    std::string bytes = test_entry_submit_bytes(1, 1000, "");
    bytes.replace(score_message_body_offset + score_entry_name_offset, field.size(), field);
    return bytes;
}

// `what` also becomes the test's name in the suite, so it has to be unique and use only letters,
// digits and underscores.
struct parse_case {
    const char* what;
    std::string bytes;
    scores_message_kind kind;
};

// GoogleTest finds this overload by argument type and prints the case name in its messages instead
// of a dump of the struct.
void PrintTo(const parse_case& c, std::ostream* out) { *out << c.what; }

class server_message : public ::testing::TestWithParam<parse_case> {};

TEST_P(server_message, decides_on_what_has_arrived) {
    const std::string& bytes = GetParam().bytes;
    const scores_message message =
        scores_message_parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(GetParam().kind, message.kind);
}

const std::string good_submit = test_entry_submit_bytes(3, 83456, "runner");

// Builds the header alone, so a case can announce a body of any length, even one beyond the bound,
// without producing that body.
std::string upload_header(uint32_t body_length) {
    const auto header = score_length_header_encode(score_type_upload, body_length);
    return std::string(header.begin(), header.end());
}

std::string download_bytes(uint32_t course, uint32_t rank) {
    const auto bytes = score_download_encode(course, rank);
    return std::string(bytes.begin(), bytes.end());
}

// Fixed-length messages are tried one byte short, exact and one byte over: 55 bytes of a submit
// are incomplete, 56 are a submit, 57 are refused. An upload is recognised from its 8-byte header,
// whatever part of the body has followed, but 49 body bytes are refused when the header announces
// only score_entry_size. A type that clients may not send is refused on its first byte instead of
// waiting for more. The largest time accepted is 0x7fffffffffffffff, the maximum of a signed
// 64-bit integer; one more is refused.
INSTANTIATE_TEST_SUITE_P(
    messages, server_message,
    ::testing::Values(
        parse_case{"nothing_yet", "", scores_message_kind::incomplete},
        parse_case{"submit_type_only", good_submit.substr(0, 1), scores_message_kind::incomplete},
        parse_case{"submit_55_bytes", good_submit.substr(0, 55), scores_message_kind::incomplete},
        parse_case{"submit_56_bytes", good_submit, scores_message_kind::submit},
        parse_case{"submit_57_bytes", good_submit + "x", scores_message_kind::refused},
        parse_case{"request_7_bytes", request_bytes(3).substr(0, 7), scores_message_kind::incomplete},
        parse_case{"request_8_bytes", request_bytes(3), scores_message_kind::request},
        parse_case{"request_9_bytes", request_bytes(3) + "x", scores_message_kind::refused},
        parse_case{"upload_7_bytes", upload_header(1000).substr(0, 7), scores_message_kind::incomplete},
        parse_case{"upload_header", upload_header(1000), scores_message_kind::upload},
        parse_case{"upload_header_and_body_start", upload_header(1000) + std::string(49, 'b'), scores_message_kind::upload},
        parse_case{"upload_largest", upload_header(score_upload_max_body), scores_message_kind::upload},
        parse_case{"upload_beyond_the_bound", upload_header(score_upload_max_body + 1), scores_message_kind::refused},
        parse_case{"upload_shorter_than_an_entry", upload_header(score_entry_size - 1), scores_message_kind::refused},
        parse_case{"upload_more_than_its_length", upload_header(score_entry_size) + std::string(49, 'b'),
                   scores_message_kind::refused},
        parse_case{"download_15_bytes", download_bytes(2, 1).substr(0, 15), scores_message_kind::incomplete},
        parse_case{"download_16_bytes", download_bytes(2, 1), scores_message_kind::download},
        parse_case{"download_17_bytes", download_bytes(2, 1) + "x", scores_message_kind::refused},
        parse_case{"type_6_an_upload_answer", std::string(8, '\6'), scores_message_kind::refused},
        parse_case{"type_0", std::string(8, '\0'), scores_message_kind::refused},
        parse_case{"type_2", std::string(1, '\2'), scores_message_kind::refused},
        parse_case{"type_4_a_reply", std::string(1, '\4'), scores_message_kind::refused},
        parse_case{"type_255", std::string(1, '\xff'), scores_message_kind::refused},
        parse_case{"time_zero", test_entry_submit_bytes(3, 0, "runner"), scores_message_kind::refused},
        parse_case{"time_largest_rankable", test_entry_submit_bytes(3, 0x7fffffffffffffffull, "r"),
                   scores_message_kind::submit},
        parse_case{"time_beyond_rankable", test_entry_submit_bytes(3, 0x8000000000000000ull, "r"),
                   scores_message_kind::refused},
        parse_case{"empty_name", test_entry_submit_bytes(3, 1000, ""), scores_message_kind::refused},
        parse_case{"last_course", test_entry_submit_bytes(scores_course_limit - 1, 1000, "r"),
                   scores_message_kind::submit},
        parse_case{"course_beyond_limit", test_entry_submit_bytes(scores_course_limit, 1000, "r"),
                   scores_message_kind::refused}),
    [](const auto& info) { return std::string(info.param.what); });

// Each refusal names its reason, which the server counts and logs.
TEST(server_message_refusal, names_its_reason) {
    struct reason_case {
        std::string bytes;
        scores_event why;
    };
    // Each message breaks a single rule, so the expected reason does not depend on the order in
    // which the parser checks them. The two upload refusals get their event through
    // scores_event_of_upload, from the status code for that upload error.
    const std::vector<reason_case> cases = {
        {std::string(8, '\0'), scores_event::unknown_type},
        {good_submit + "x", scores_event::bad_length},
        {request_bytes(3) + "x", scores_event::bad_length},
        {test_entry_submit_bytes(3, 1000, ""), scores_event::empty_name},
        {test_entry_submit_bytes(3, 0, "runner"), scores_event::bad_time},
        {test_entry_submit_bytes(3, 0x8000000000000000ull, "r"), scores_event::bad_time},
        {test_entry_submit_bytes(scores_course_limit, 1000, "r"), scores_event::bad_course},
        {download_bytes(2, 1) + "x", scores_event::bad_length},
        {upload_header(score_upload_max_body + 1), scores_event_of_upload(score_upload_too_large)},
        {upload_header(score_entry_size - 1), scores_event_of_upload(score_upload_malformed)},
    };
    for (const reason_case& c : cases) {
        const scores_message message =
            scores_message_parse(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(scores_message_kind::refused, message.kind);
        // Comparing names instead of enum values makes a failure readable. The event's value is
        // the index into scores_event_table, so the table has to stay in the enum's order.
        EXPECT_STREQ(scores_event_table[static_cast<size_t>(c.why)].name,
                     scores_event_table[static_cast<size_t>(message.why)].name);
    }
}

TEST(server_message_submit, carries_the_entry_and_ignores_reserved_bytes) {
    std::string bytes = test_entry_submit_bytes(4, 1000, "runner");
    // Begins at 1 because byte 0 holds the message type; overwriting that would change what is
    // being parsed.
    for (size_t i = 1; i < score_message_body_offset; i++) {
        bytes[i] = 'r'; // reserved bytes of the message
    }
    // Unlike the message's reserved bytes, this one lies inside the entry, and the parsed entry
    // must show 0 there instead of what the client sent.
    bytes[score_message_body_offset + score_entry_reserved_offset] = 'r';
    const scores_message message = scores_message_parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_EQ(scores_message_kind::submit, message.kind);
    EXPECT_EQ(4u, message.entry.course);
    EXPECT_EQ(0u, message.entry.reserved);
    EXPECT_EQ(1000u, message.entry.time_ms);
    EXPECT_STREQ("runner", message.entry.name);
}

struct name_case {
    const char* what;
    std::string field;    // bytes at the start of the 32-byte name field
    std::string expected; // all 32 bytes of the stored name
};

void PrintTo(const name_case& c, std::ostream* out) { *out << c.what; }

class server_message_name : public ::testing::TestWithParam<name_case> {};

// Compares the full 32 bytes, not the text up to the first zero, so leftovers behind the
// terminator would fail the test.
TEST_P(server_message_name, is_stored_terminated_and_zero_after_its_end) {
    const std::string bytes = submit_with_name_field(GetParam().field);
    const scores_message message = scores_message_parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_EQ(scores_message_kind::submit, message.kind);
    EXPECT_EQ(GetParam().expected, std::string(message.entry.name, score_name_size));
}

// A name filling the field loses its last byte to the terminator: 32 'w' become 31 and a zero, the
// same result as sending 31. The garbage case passes length 7 explicitly, since the string would
// otherwise end at its inner zero after "ab"; the parser must then clear "junk", leaving 2 + 30
// bytes. A line break counts as part of the name: 7 bytes and 25 zeros.
INSTANTIATE_TEST_SUITE_P(
    names, server_message_name,
    ::testing::Values(
        name_case{"no_zero_in_32_bytes", std::string(32, 'w'), std::string(31, 'w') + '\0'},
        name_case{"31_bytes", std::string(31, 'w'), std::string(31, 'w') + '\0'},
        name_case{"garbage_after_the_zero", std::string("ab\0junk", 7), "ab" + std::string(30, '\0')},
        name_case{"line_break_kept", "runner\n", "runner\n" + std::string(25, '\0')}),
    [](const auto& info) { return std::string(info.param.what); });

// The four bytes of this course number all differ, so one dropped or read out of the encoder's
// order would change the result.
TEST(server_message_request, carries_the_course) {
    const std::string bytes = request_bytes(0xA1B2C3D4u);
    const scores_message message = scores_message_parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_EQ(scores_message_kind::request, message.kind);
    EXPECT_EQ(0xA1B2C3D4u, message.course);
}

} // namespace
