// QtTestMain.cpp - a GoogleTest main that runs the tests inside a Qt
// application on the offscreen platform, with a private runtime folder
// (mode 0700) of its own so local sockets never meet another run's.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    char dir[] = "/tmp/tavlo-test-XXXXXX";
    if (::mkdtemp(dir) != nullptr) {
        ::chmod(dir, 0700);
        ::setenv("XDG_RUNTIME_DIR", dir, 1);
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return result;
}
