// The Debian package: cpack writes quillmoor_<version>_amd64.deb whose dependencies are the
// runtime packages; lintian finds no error in it; unpacked into a scratch root (dpkg -x) it
// holds the stripped programs, the menu entry that takes files, both manual pages and the
// documentation in Debian's places, and quillmoor-cli converts a file from there.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Fixtures.h"
#include "TestUtils.h"

using namespace qm;
namespace fs = std::filesystem;

TEST(DebianPackage, InstallsIntoAScratchRootAndConvertsFromThere) {
    if (test::RunCommand("command -v dpkg-deb").ExitCode != 0)
        GTEST_SKIP() << "dpkg-deb is not installed";
    test::TTempDir dir;
    const auto pack = test::RunCommand("cd " + test::ShellQuote(QM_BUILD_DIR) + " && " +
                                       test::ShellQuote(QM_CPACK_COMMAND) + " -G DEB -B " +
                                       test::ShellQuote(dir.Path().string()));
    ASSERT_EQ(pack.ExitCode, 0) << pack.Output;
    const std::string deb = dir / ("quillmoor_" + std::string(QM_VERSION) + "_amd64.deb");
    ASSERT_TRUE(fs::is_regular_file(deb)) << pack.Output;

    const auto depends = test::RunCommand("dpkg-deb -f " + test::ShellQuote(deb) + " Depends");
    for (const char* p : {"libavcodec59", "libavformat59", "libavfilter8", "libavutil57",
                          "libswscale6", "libswresample4", "libsdl2-2.0-0", "libqt6widgets6",
                          "libqt6xml6", "dvdauthor", "genisoimage", "fonts-noto-cjk"})
        EXPECT_NE(depends.Output.find(p), std::string::npos) << p << " in " << depends.Output;

    const fs::path root = dir.Path() / "root";
    const auto unpack = test::RunCommand("dpkg -x " + test::ShellQuote(deb) + " " +
                                         test::ShellQuote(root.string()));
    ASSERT_EQ(unpack.ExitCode, 0) << unpack.Output;
    for (const char* file :
         {"usr/bin/quillmoor", "usr/bin/quillmoor-cli", "usr/lib/quillmoor/Data/Quillmoor/dvd.xml",
          "usr/share/icons/hicolor/48x48/apps/quillmoor.png", "usr/share/doc/quillmoor/copyright",
          "usr/share/doc/quillmoor/changelog.gz", "usr/share/doc/quillmoor/README.md",
          "usr/share/man/man1/quillmoor.1.gz"})
        EXPECT_TRUE(fs::exists(root / file)) << file;
    // The help with the other documentation, not among the programs.
    EXPECT_FALSE(fs::exists(root / "usr/lib/quillmoor/README.md"));

    // The programs without their debugging sections and symbol tables.
    for (const char* program : {"usr/lib/quillmoor/quillmoor", "usr/lib/quillmoor/quillmoor-cli"}) {
        const auto sections =
            test::RunCommand("readelf -S -W " + test::ShellQuote((root / program).string()));
        ASSERT_EQ(sections.ExitCode, 0) << sections.Output;
        EXPECT_EQ(sections.Output.find(".debug_"), std::string::npos) << program;
        EXPECT_EQ(sections.Output.find(".symtab"), std::string::npos) << program;
    }
    // Installed-Size is what the files take, in KiB, give or take the blocks they round to.
    const auto declared =
        test::RunCommand("dpkg-deb -f " + test::ShellQuote(deb) + " Installed-Size");
    const auto counted =
        test::RunCommand("du -sk --apparent-size " + test::ShellQuote((root / "usr").string()));
    const double kib = std::stod(declared.Output), files = std::stod(counted.Output);
    EXPECT_GT(kib, files * 0.9) << declared.Output << counted.Output;
    EXPECT_LT(kib, files * 1.1 + 64) << declared.Output << counted.Output;

    // Debian's own checks of a package find no error.
    if (test::RunCommand("command -v lintian").ExitCode == 0) {
        const auto lint = test::RunCommand("lintian --fail-on error " + test::ShellQuote(deb));
        EXPECT_EQ(lint.ExitCode, 0) << lint.Output;
        EXPECT_EQ(lint.Output.find("\nE: "), std::string::npos) << lint.Output;
        EXPECT_NE(lint.Output.rfind("E: ", 0), 0u) << lint.Output;
        std::printf("lintian:\n%s\n", lint.Output.c_str());
    }

    // In the menu, taking the files a file manager hands it, for the video types it reads.
    const std::string entry = test::ReadFile(root / "usr/share/applications/quillmoor.desktop");
    EXPECT_NE(entry.find("\nExec=quillmoor %F\n"), std::string::npos) << entry;
    for (const char* type :
         {"video/mp4;", "video/x-msvideo;", "video/x-matroska;", "video/mpeg;", "video/quicktime;"})
        EXPECT_NE(entry.find(type), std::string::npos) << type;

    // man quillmoor-cli, man quillmoor
    for (const auto& [name, line] :
         {std::pair{"quillmoor-cli", "quillmoor-cli - turn video files into a DVD-Video folder"},
          std::pair{"quillmoor", "quillmoor - make a DVD from video files, in a window"}}) {
        const fs::path page = root / "usr/share/man/man1" / (std::string(name) + ".1.gz");
        ASSERT_TRUE(fs::exists(page)) << name;
        if (test::RunCommand("command -v man").ExitCode == 0) {
            const auto man =
                test::RunCommand("MANWIDTH=100 man -P cat -l " + test::ShellQuote(page.string()));
            EXPECT_EQ(man.ExitCode, 0) << man.Output;
            EXPECT_NE(man.Output.find(line), std::string::npos) << man.Output;
        }
    }

    const std::string cli = (root / "usr/bin/quillmoor-cli").string();
    const auto version = test::RunCommand(test::ShellQuote(cli) + " --version");
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Output, "quillmoor-cli " + std::string(QM_VERSION) + "\n");
    if (test::RunCommand("command -v dvdauthor").ExitCode != 0)
        GTEST_SKIP() << "dvdauthor is not installed (scripts/install-deps.sh installs it)";
    const std::string out = dir / "disc";
    const auto convert =
        test::RunCommand("XDG_CONFIG_HOME=" + test::ShellQuote(dir / "config") + " " +
                         test::ShellQuote(cli) + " convert -p pal-lp -o " + test::ShellQuote(out) +
                         " " + test::ShellQuote(fixtures::FixturePath("mp4_h264_aac.mp4")));
    EXPECT_EQ(convert.ExitCode, 0) << convert.Output;
    EXPECT_TRUE(fs::exists(out + "/VIDEO_TS/VIDEO_TS.IFO")) << convert.Output;
}
