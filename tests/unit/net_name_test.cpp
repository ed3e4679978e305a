// tests/unit/net_name_test.cpp -- the player's name from the name file
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "net/network.h"
#include "tests/support/test_support.h"

namespace {

struct name_case {
    const char* what;
    bool file_exists;
    std::string content;  // the file's bytes
    std::string expected; // the name, up to its first zero byte
};

void PrintTo(const name_case& c, std::ostream* out) { *out << c.what; }

class net_name : public ::testing::TestWithParam<name_case> {
protected:
    void SetUp() override {
        tree = test_tree_create(false);
        player_nickname = "default";
    }
    void TearDown() override { test_tree_destroy(&tree); }
    test_tree tree;
};

TEST_P(net_name, reads_at_most_31_bytes_as_they_are) {
    const std::string path = tree.res + "/username.txt";
    if (GetParam().file_exists) {
        test_write_file(path, GetParam().content);
    }
    network_read_name(path.c_str());
    EXPECT_EQ(GetParam().expected, std::string(player_nickname));
}

INSTANTIATE_TEST_SUITE_P(
    files, net_name,
    ::testing::Values(name_case{"six_letters_and_line_break", true, "runner\n", "runner\n"},
                      name_case{"forty_bytes", true, std::string(40, 'n'), std::string(31, 'n')},
                      name_case{"exactly_31_bytes", true, std::string(31, 'k'), std::string(31, 'k')},
                      name_case{"exactly_32_bytes", true, std::string(32, 'k'), std::string(31, 'k')},
                      name_case{"zero_byte_ends_the_name", true, std::string("ab\0cd", 5), "ab"},
                      name_case{"empty_file", true, "", ""},
                      name_case{"no_file", false, "", "default"}),
    [](const auto& info) { return std::string(info.param.what); });

// Only a regular file is read: a FIFO (whose open would wait for a writer) or a device under the
// name leaves "default", at once.
TEST(net_name_special_files, are_not_read) {
    test_tree tree = test_tree_create(false);
    const std::string path = tree.res + "/username.txt";
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    player_nickname = "default";
    network_read_name(path.c_str());
    EXPECT_STREQ(player_nickname, "default");
    std::filesystem::remove(path);
    std::filesystem::create_symlink("/dev/zero", path);
    network_read_name(path.c_str());
    EXPECT_STREQ(player_nickname, "default");
    test_tree_destroy(&tree);
}

// The name must stay readable after the file is gone: it is kept, not pointed into a freed buffer.
TEST(net_name_lifetime, name_outlives_the_file) {
    test_tree tree = test_tree_create(false);
    const std::string path = tree.res + "/username.txt";
    test_write_file(path, "keeper");
    network_read_name(path.c_str());
    std::filesystem::remove(path);
    EXPECT_EQ(std::string("keeper"), player_nickname);
    test_tree_destroy(&tree);
}

} // namespace
