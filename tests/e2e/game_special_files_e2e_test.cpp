// tests/e2e/game_special_files_e2e_test.cpp -- the real game with a FIFO or a damaged file where a
// resource file belongs: it comes up, shows the menu and quits on Escape instead of waiting on the
// FIFO for good or falling over the damage
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ostream>
#include <string>

#include "tests/support/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

struct fifo_case {
    const char* name;
    const char* file; // under res/
};

void PrintTo(const fifo_case& c, std::ostream* out) { *out << c.name; }

class game_special_files : public ::testing::TestWithParam<fifo_case> {
protected:
    void SetUp() override { tree = test_tree_create(true); }

    void TearDown() override {
        e2e_game_stop(&game);
        test_tree_destroy(&tree);
    }

    test_tree tree;
    e2e_game game;
};

TEST_P(game_special_files, game_comes_up_and_quits_on_escape) {
    const std::string fifo = tree.res + "/" + GetParam().file;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(e2e_game_start(tree, &game), "");
    ASSERT_TRUE(e2e_window_key(tree, "key", "Escape"));
    const int status = e2e_wait_exit(game.pid, e2e_exit_timeout);
    game.pid = -1;
    EXPECT_EQ(status, 0);
    const std::string out = test_read_file(game.out_path);
    EXPECT_NE(out.find("Graphics shut down."), std::string::npos) << out;
    struct stat info;
    ASSERT_EQ(stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO was replaced";
}

INSTANTIATE_TEST_SUITE_P(files, game_special_files,
                         ::testing::Values(fifo_case{"progress_file", "progress.dat"},
                                           fifo_case{"name_file", "username.txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The font cut to its first 2 KiB: its tables point past the end of the file. The game says once that
// it cannot use the font, draws the menu's boxes without their texts, and quits as usual.
TEST(game_damaged_font, game_comes_up_without_texts_and_quits_on_escape) {
    constexpr size_t kept_bytes = 2048;
    test_tree tree = test_tree_create(true);
    const std::string font = tree.res + "/Roboto-Regular.ttf";
    test_write_file(font, test_read_file(font).substr(0, kept_bytes));
    e2e_game game{};
    ASSERT_EQ(e2e_game_start(tree, &game), "");
    ASSERT_TRUE(e2e_window_key(tree, "key", "Escape"));
    const int status = e2e_wait_exit(game.pid, e2e_exit_timeout);
    game.pid = -1;
    EXPECT_EQ(status, 0);
    const std::string out = test_read_file(game.out_path);
    EXPECT_NE(out.find("Could not use the font ../res/Roboto-Regular.ttf: "), std::string::npos) << out;
    EXPECT_NE(out.find("Graphics shut down."), std::string::npos) << out;
    e2e_game_stop(&game);
    test_tree_destroy(&tree);
}

} // namespace
