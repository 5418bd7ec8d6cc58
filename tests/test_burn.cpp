// Writers and the proof that a disc plays: the medium check before anything is written, the
// writers of a machine that has none, libburn's stdio: pseudo-drive, and quillmoor-cli verify
// on a good disc (a folder and an image) and on copies with damaged sectors inside a title.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Core/Batch/BatchSummary.h"
#include "Core/Burn/BurnStep.h"
#include "Core/Burn/BurnTime.h"
#include "Core/Burn/DiscFacts.h"
#include "Core/Burn/MediumCheck.h"
#include "Core/Disc/DiscPlan.h"
#include "DiscTestSupport.h"
#include <sys/statvfs.h>

using namespace qm;
namespace fs = std::filesystem;

namespace {

// The binary path is quoted so that a build folder with spaces in its name still gives the shell
// one word.
std::string Cli() {
    return test::ShellQuote(test::BinDir() + "/quillmoor-cli");
}

// AArgs is appended unquoted, so each caller quotes its own paths with ShellQuote; the result
// carries the exit code and the captured output.
test::TRunResult RunCli(const std::string& AArgs) {
    return test::RunCommand(Cli() + " " + AArgs);
}

// One small disc for every test of the program, made once per build: three titles with
// chapters and a title menu, as a folder and as an image.
class DiscFixture : public ::testing::Test {
protected:
    // The static local runs Make only once per test process, on the first fixture test. Later
    // tests only check the stored result, so a failed build fails each of them without being tried
    // again.
    void SetUp() override {
        REQUIRE_DISC_TOOLS();
        static const bool made = Make();
        ASSERT_TRUE(made);
    }
    // All three paths sit in test-data/burn beside the binary folder, outside any temporary
    // folder, so the disc outlives the process and later runs find it ready.
    static std::string Folder() { return Place() + "/disc"; }
    static std::string Image() { return Place() + "/disc.iso"; }
    static std::string Place() { return test::BinDir() + "/../test-data/burn"; }

private:
    // Made beside and moved into place whole, so that tests run side by side never see half
    // of it.
    static bool Make() {
        // Make moves the whole folder into place in one step, so an image at the final path means
        // the folder is there too.
        if (fs::exists(Image()))
            return true;
        // mkdtemp makes only the last part of its path, so the parent of Place must exist first.
        fs::create_directories(Place() + "/..");
        // mkdtemp overwrites the trailing XXXXXX in the buffer it is given, which is why the
        // string's own writable data is passed.
        std::string made = Place() + "-XXXXXX";
        if (!::mkdtemp(made.data()))
            return false;
        test::TTempDir clipsDir;
        // The three clips last 13, 3 and 7 seconds. The verify test expects exactly these lengths,
        // 0:00:13, 0:00:03 and 0:00:07, for titles 1 to 3.
        const auto clips = test::WriteClips(clipsDir, {13, 3, 7}, 320, 240);
        // These options give the title menu and the chapters the verify test counts: 3, 1 and 2
        // chapters for the three titles.
        const auto convert =
            test::ConvertDisc("-p pal-lp --menu --chapters 0.1", clips, made + "/disc");
        // EXPECT rather than ASSERT, because ASSERT cannot return from a function that returns
        // bool. The failure is recorded and the final existence check decides the result.
        EXPECT_EQ(convert.ExitCode, 0) << convert.Output;
        const auto image = test::RunCommand("genisoimage -quiet -dvd-video -udf -o " +
                                            test::ShellQuote(made + "/disc.iso") + " " +
                                            test::ShellQuote(made + "/disc"));
        EXPECT_EQ(image.ExitCode, 0) << image.Output;
        std::error_code ec;
        // If another process has already renamed its own folder to Place, this rename fails. The
        // copy made here is then thrown away and the other one is used.
        fs::rename(made, Place(), ec);
        if (ec)
            fs::remove_all(made, ec); // another test made it meanwhile
        // The result is whether an image sits at the final place, no matter which process made it.
        return fs::exists(Image());
    }
};

// A copy of AFrom with ACount sectors from ASector overwritten with AByte.
void DamagedCopy(const std::string& AFrom, const std::string& ATo, int64_t ASector, int ACount,
                 char AByte) {
    // overwrite_existing lets the damage test reuse one copy path for each fill byte, starting
    // each time from the good image.
    fs::copy_file(AFrom, ATo, fs::copy_options::overwrite_existing);
    // Opening with in|out keeps the file's length and content, so only the sectors written below
    // change.
    std::fstream f(ATo, std::ios::in | std::ios::out | std::ios::binary);
    // The byte offset is the sector number times DvdSectorBytes; for example, sector 10 starts 10
    // × DvdSectorBytes bytes into the image.
    f.seekp(ASector * DvdSectorBytes);
    // The noise covers ACount whole sectors; the count is widened to size_t before the
    // multiplication.
    const std::string junk(static_cast<size_t>(ACount) * DvdSectorBytes, AByte);
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
}

// A disc sector in the middle of title ATitle's video.
int64_t SectorInTitle(const std::string& AImage, int ATitle) {
    // A failed read is reported, but the test goes on; the .at calls below then throw if no titles
    // were read.
    TDiscFacts facts;
    std::string error;
    EXPECT_TRUE(ReadDiscFacts(AImage, facts, error)) << error;
    // ATitle counts from 1, as the CLI's "title N" lines do, hence the minus one.
    const TTitleFacts& t = facts.Titles.at(size_t(ATitle - 1));
    // This picks the middle cell of the title: with 3 cells it takes index 1, and with a single
    // cell it takes index 0.
    const auto& cell = t.Cells.at(t.Cells.size() / 2);
    // The cell's sectors are added to the start of its title set's video, so they are treated as
    // relative to it. For example, a start of 500 and a cell spanning 100 to 300 give disc sector
    // 700.
    return facts.VideoStart.at(size_t(t.TitleSet)) + (cell.FirstSector + cell.LastSector) / 2;
}

// The vendor and model yield the "ACME DVDRW 24X" the no-disc case expects. APseudo switches to a
// stdio: address, which the user's-file case expects named in the refusal.
TDriveInfo Drive(TMediumStatus AStatus, int AProfile, int64_t AFree, bool AErasable = false,
                 bool APseudo = false, int64_t AUsed = 0) {
    TDriveInfo d;
    d.Address = APseudo ? "stdio:/tmp/x.iso" : "/dev/sr0";
    d.Vendor = "ACME";
    d.Model = "DVDRW 24X";
    d.Medium.Status = AStatus;
    d.Medium.Profile = AProfile;
    d.Medium.FreeBytes = AFree;
    d.Medium.Erasable = AErasable;
    d.Medium.Pseudo = APseudo;
    d.Medium.UsedBytes = AUsed;
    return d;
}

} // namespace

TEST(MediumCheck, SaysBeforeWritingWhatIsWrongWithTheDiscInWords) {
    using S = TMediumStatus;
    using A = TMediumAction;
    // Each case is checked against this 3 GB image, except the one chosen by name below.
    const int64_t image = 3'000'000'000;
    const struct {
        const char* Case;
        TDriveInfo Drive;
        bool AllowBlanking;
        TMediumAction Action;
        std::vector<const char*> Says;
    } cases[] = {
        {"no disc", Drive(S::None, 0, 0), false, A::Refuse, {"no disc in ACME DVDRW 24X"}},
        {"spinning up", Drive(S::Busy, 0x1b, 0), false, A::Refuse, {"not ready"}},
        {"pressed",
         Drive(S::Unsuitable, 0x10, 0),
         false,
         A::Refuse,
         {"DVD-ROM", "cannot be written"}},
        {"a CD",
         Drive(S::Blank, 0x09, 700'000'000),
         false,
         A::Refuse,
         {"CD-R", "cannot take a DVD image"}},
        {"written DVD+R",
         Drive(S::Closed, 0x1b, 0),
         true,
         A::Refuse,
         {"DVD+R", "not blank", "cannot be erased"}},
        {"written DVD-RW",
         Drive(S::Appendable, 0x14, 0, true),
         false,
         A::Refuse,
         {"DVD-RW", "not blank", "--blank"}},
        {"written DVD-RW, allowed",
         Drive(S::Closed, 0x14, 0, true),
         true,
         A::BlankFirst,
         {"will be lost"}},
        {"the user's file",
         Drive(S::Closed, 0xffff, 9'000'000'000, true, true, 1'500'000'000),
         false,
         A::Refuse,
         {"/tmp/x.iso", "holds 1.50 GB", "Write over it"}},
        {"too small",
         Drive(S::Blank, 0x1b, 2'000'000'000),
         false,
         A::Refuse,
         {"3.00 GB", "room for 2.00 GB"}},
        {"DVD-9 image on a DVD-5",
         Drive(S::Blank, 0x1b, Dvd5Bytes),
         false,
         A::Refuse,
         {"double-layer"}},
        {"fits", Drive(S::Blank, 0x11, Dvd5Bytes), false, A::Write, {}},
    };
    // Each case names a drive, whether blanking is allowed, the action expected, and words the
    // problem text must contain.
    for (const auto& c : cases) {
        // Only the double-layer case uses 8 GB, which is more than the Dvd5Bytes free on its disc.
        const int64_t bytes =
            std::string(c.Case) == "DVD-9 image on a DVD-5" ? 8'000'000'000 : image;
        // "--blank" is the option name put into the refusal; the written DVD-RW case expects to
        // see it there.
        const TMediumVerdict v = CheckMedium(c.Drive, bytes, c.AllowBlanking, "--blank");
        EXPECT_EQ(v.Action, c.Action) << c.Case << ": " << v.Problem;
        // Each word is only searched for as a substring, in no particular order. The "fits" case
        // lists none, so its problem text is not checked.
        for (const char* word : c.Says)
            EXPECT_NE(v.Problem.find(word), std::string::npos) << c.Case << ": " << v.Problem;
    }
}

TEST(Drives, AMachineWithoutAWriterSaysSoAndSucceeds) {
    // If a drive node exists, the CLI would list a writer, so the test has nothing to prove here.
    if (fs::exists("/dev/sr0") || fs::exists("/dev/cdrom"))
        GTEST_SKIP() << "this machine has an optical drive";
    const auto r = RunCli("drives");
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("No DVD writer found."), std::string::npos) << r.Output;
}

TEST(Drives, APseudoDriveShowsWhetherItsFileHoldsSomething) {
    test::TTempDir dir;
    // The file new.iso is never created; a path that does not exist must be reported as an empty
    // target.
    const auto empty = RunCli("drives --device stdio:" + test::ShellQuote(dir / "new.iso"));
    EXPECT_EQ(empty.ExitCode, 0) << empty.Output;
    EXPECT_NE(empty.Output.find("a new or empty file"), std::string::npos) << empty.Output;
    test::WriteFile(dir / "mine.iso", std::string(4096, 'x'));
    // Exactly 4096 bytes are written, so the report must give that count.
    const auto mine = RunCli("drives --device stdio:" + test::ShellQuote(dir / "mine.iso"));
    // Said as the refusal to burn onto it says it.
    EXPECT_NE(mine.Output.find("a file holding 4096 bytes"), std::string::npos) << mine.Output;
    // An unknown device exits with 1, and the message names it.
    const auto none = RunCli("drives --device /dev/no-such-writer");
    EXPECT_EQ(none.ExitCode, 1) << none.Output;
    EXPECT_NE(none.Output.find("/dev/no-such-writer"), std::string::npos) << none.Output;
}

TEST_F(DiscFixture, VerifyPassesAGoodFolderAndImageAndPrintsEachTitle) {
    // The folder and the image must pass the same checks and print the same lines.
    for (const std::string& disc : {Folder(), Image()}) {
        const auto r = RunCli("verify " + test::ShellQuote(disc));
        EXPECT_EQ(r.ExitCode, 0) << r.Output;
        // The comma after "1 chapter" makes sure the singular is used, since "1 chapters" would
        // not match.
        for (const char* line :
             {"title 1: 0:00:13, 3 chapters", "title 2: 0:00:03, 1 chapter,",
              "title 3: 0:00:07, 2 chapters", "sound: ", "every button leads to its title and back",
              "plays every title in a row", "The disc is good."})
            EXPECT_NE(r.Output.find(line), std::string::npos) << line << " in\n" << r.Output;
        // No chatter of the disc libraries on the terminal.
        EXPECT_EQ(r.Output.find("libdvd"), std::string::npos) << r.Output;
    }
    // An image verified against itself must be reported identical by its SHA-256.
    const auto against =
        RunCli("verify " + test::ShellQuote(Image()) + " --against " + test::ShellQuote(Image()));
    EXPECT_EQ(against.ExitCode, 0) << against.Output;
    EXPECT_NE(against.Output.find("identical to the image (SHA-256 "), std::string::npos)
        << against.Output;
}

TEST_F(DiscFixture, VerifyNamesTheTitleAndSectorOfDamageInsideATitle) {
    // The damage lands in the middle cell of title 2, so the fault can only be reported there.
    const int64_t sector = SectorInTitle(Image(), 2);
    test::TTempDir dir;
    const std::string copy = dir / "damaged.iso";
    // Bytes of noise, and sectors read back as zeros, as a scratched disc gives them.
    for (const char byte : {'\x5a', '\0'}) {
        // Each fill byte damages a fresh copy of the good image, so the rounds do not add up.
        DamagedCopy(Image(), copy, sector, 3, byte);
        const auto alone = RunCli("verify " + test::ShellQuote(copy));
        // A disc with a fault exits with 1, whether it is checked alone or against the image.
        EXPECT_EQ(alone.ExitCode, 1) << alone.Output;
        EXPECT_NE(
            alone.Output.find("Fault: title 2, sector " + std::to_string(sector) + " of the disc"),
            std::string::npos)
            << alone.Output;
        const auto against =
            RunCli("verify " + test::ShellQuote(copy) + " --against " + test::ShellQuote(Image()));
        EXPECT_EQ(against.ExitCode, 1) << against.Output;
        EXPECT_NE(against.Output.find("Fault: title 2, sector " + std::to_string(sector) +
                                      " of the disc"),
                  std::string::npos)
            << against.Output;
        // The count 3 matches the three sectors passed to DamagedCopy.
        EXPECT_NE(against.Output.find("3 of the image's"), std::string::npos) << against.Output;
    }
}

TEST_F(DiscFixture, VerifyRefusesWhatIsNotADisc) {
    test::TTempDir dir;
    // The file is 200 sectors of 'j' with no disc structure in it; the refusal must name the file.
    const std::string junk = test::WriteFile(dir / "junk.iso", std::string(200 * 2048, 'j'));
    const auto r = RunCli("verify " + test::ShellQuote(junk));
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_NE(r.Output.find("junk.iso"), std::string::npos) << r.Output;
    // A path that does not exist must also exit with 1.
    const auto missing = RunCli("verify " + test::ShellQuote(dir / "none"));
    EXPECT_EQ(missing.ExitCode, 1) << missing.Output;
}

namespace {

// AImage made larger with a hole of zeros at its end (a disc of any size, at no cost in space).
std::string SparseCopy(const std::string& AImage, const std::string& ATo, int64_t ABytes) {
    fs::copy_file(AImage, ATo, fs::copy_options::overwrite_existing);
    // The integer division drops any partial sector, so the size is a whole number of sectors. The
    // zeros added past the old end take no space on file systems that keep holes.
    fs::resize_file(ATo, static_cast<uintmax_t>(ABytes / DvdSectorBytes * DvdSectorBytes));
    return ATo;
}

int64_t FreeBytes(const std::string& AFolder) {
    struct statvfs vfs {};
    // f_bavail counts the blocks free to unprivileged users, and f_frsize is the block size; their
    // product is in bytes. A failing statvfs gives 0.
    return ::statvfs(AFolder.c_str(), &vfs) == 0 ? int64_t(vfs.f_bavail) * int64_t(vfs.f_frsize)
                                                 : 0;
}

} // namespace

TEST_F(DiscFixture, AnImageIsBurnedByteForByteAndProvedToPlay) {
    test::TTempDir dir;
    const std::string target = dir / "burned.iso";
    const auto r =
        RunCli("burn --device stdio:" + test::ShellQuote(target) + " " + test::ShellQuote(Image()));
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    // The stdio: target must hold exactly the image's bytes.
    EXPECT_EQ(test::ReadFile(target), test::ReadFile(Image()));
    for (const char* says :
         {"writing", "Burned ", "every sector read back is the image's (SHA-256 ",
          "title 2: 0:00:03", "The disc is good."})
        EXPECT_NE(r.Output.find(says), std::string::npos) << says << " in\n" << r.Output;
    // The time left is there from the first line of the write, the verification counted in.
    const size_t writing = r.Output.find("writing");
    ASSERT_NE(writing, std::string::npos) << r.Output;
    // This takes the text from "writing" up to the end of that line, so the ETA must appear on the
    // write's first progress line, not later.
    EXPECT_NE(r.Output.substr(writing, r.Output.find('\n', writing) - writing).find("ETA "),
              std::string::npos)
        << r.Output;
}

TEST_F(DiscFixture, AFolderBecomesAnImageBesideItThatIsRemovedAfterwards) {
    test::TTempDir dir;
    // The burn is run on a copy, so the removal checked below cannot touch the shared fixture
    // folder.
    fs::copy(Folder(), dir / "disc", fs::copy_options::recursive);
    const std::string target = dir / "burned.iso";
    // --no-verify skips the check after writing, so "verifying" must not appear in the output.
    const auto r = RunCli("burn --no-verify --device stdio:" + test::ShellQuote(target) + " " +
                          test::ShellQuote(dir / "disc"));
    EXPECT_EQ(r.ExitCode, 0) << r.Output;
    EXPECT_NE(r.Output.find("making the image"), std::string::npos) << r.Output;
    EXPECT_EQ(r.Output.find("verifying"), std::string::npos) << r.Output;
    // Only the target and the source folder may remain; the temporary image made beside the folder
    // must be gone.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.Path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"burned.iso", "disc"}));
    // With verification skipped during the burn, the result is proved here separately.
    EXPECT_EQ(RunCli("verify " + test::ShellQuote(target)).ExitCode, 0);
}

TEST_F(DiscFixture, AMediumThatCannotTakeTheImageIsRefusedBeforeAnythingIsWritten) {
    test::TTempDir dir;
    // A file of the user's is not blank: refused unless they agree to write over it.
    const std::string mine = test::WriteFile(dir / "mine.iso", "keep me");
    const auto kept =
        RunCli("burn --device stdio:" + test::ShellQuote(mine) + " " + test::ShellQuote(Image()));
    EXPECT_EQ(kept.ExitCode, 1) << kept.Output;
    // "keep me" is 7 bytes, and the file must still hold them unchanged after the refusal.
    EXPECT_NE(kept.Output.find("holds 7 bytes already"), std::string::npos) << kept.Output;
    EXPECT_EQ(test::ReadFile(mine), "keep me");
    // libburn sizes a pseudo-drive's new file by the free space of its file system: an image
    // larger than that does not fit.
    const int64_t free = FreeBytes(dir.Path().string());
    // The image is 1 GB larger than the free space, yet as a sparse copy it costs almost none of
    // that space.
    const std::string big = SparseCopy(Image(), dir / "big.iso", free + 1'000'000'000);
    const std::string target = dir / "small.iso";
    const auto small =
        RunCli("burn --device stdio:" + test::ShellQuote(target) + " " + test::ShellQuote(big));
    EXPECT_EQ(small.ExitCode, 1) << small.Output;
    EXPECT_NE(small.Output.find("does not fit on the file in stdio:"), std::string::npos)
        << small.Output;
    EXPECT_NE(small.Output.find("which has room for"), std::string::npos) << small.Output;
    // The refusal must come before any writing starts, and no target file may be created.
    EXPECT_EQ(small.Output.find("writing"), std::string::npos) << small.Output;
    EXPECT_FALSE(fs::exists(target));
    // Not a DVD-Video image, and not there at all.
    const std::string junk = test::WriteFile(dir / "junk.iso", std::string(4096, 'j'));
    // This junk file is only 4096 bytes, which is not a DVD-Video image.
    const auto notDvd =
        RunCli("burn --device stdio:" + test::ShellQuote(target) + " " + test::ShellQuote(junk));
    EXPECT_EQ(notDvd.ExitCode, 1) << notDvd.Output;
    EXPECT_NE(notDvd.Output.find("is not a DVD-Video image"), std::string::npos) << notDvd.Output;
}

TEST_F(DiscFixture, AWriteErrorNamesTheSectorAndTheWritersReason) {
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // Writes to /dev/full fail with ENOSPC, whose system message is "No space left on device". The
    // very first write fails, hence sector 0.
    const auto r = RunCli("burn --device stdio:/dev/full " + test::ShellQuote(Image()));
    EXPECT_EQ(r.ExitCode, 1) << r.Output;
    EXPECT_NE(r.Output.find("failed at sector 0 of "), std::string::npos) << r.Output;
    EXPECT_NE(r.Output.find("No space left on device"), std::string::npos) << r.Output;
}

TEST_F(DiscFixture, StopEndsTheBurnAndRemovesThePartlyWrittenFile) {
    test::TTempDir dir;
    // A 256 MiB sparse image keeps the write running long enough for the signal to arrive while it
    // is still going.
    const std::string big = SparseCopy(Image(), dir / "big.iso", 256 * 1048576);
    const std::string target = dir / "burned.iso";
    bool signalled = false;
    // The command is given as a list of arguments, so target needs no shell quoting. SIGINT is
    // sent once "writing" appears in the output.
    const auto r = test::RunSignalledWhen(
        {test::BinDir() + "/quillmoor-cli", "burn", "--device", "stdio:" + target, big}, "writing",
        SIGINT, signalled);
    ASSERT_TRUE(signalled) << r.Output;
    // Exit code 2 marks a stopped burn, as opposed to 1 for a failure; the partly written target
    // must be deleted.
    EXPECT_EQ(r.ExitCode, 2) << r.Output;
    EXPECT_NE(r.Output.find("Burning was stopped at sector"), std::string::npos) << r.Output;
    EXPECT_FALSE(fs::exists(target));
}

TEST(ConvertBurn, EndsWithADiscThatLsdvdAndAPlayerReadAndLeavesNoImageBehind) {
    REQUIRE_DISC_TOOLS();
    test::TTempDir dir;
    // The two clips of 2 and 3 seconds become titles 1 and 2; lsdvd must report title 2 as 3
    // seconds long.
    const auto clips = test::WriteClips(dir, {2, 3}, 320, 240);
    const std::string target = dir / "burned.iso";
    const auto r = test::ConvertDisc("-p pal-lp --menu --burn stdio:" + test::ShellQuote(target),
                                     clips, dir / "out");
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    for (const char* says :
         {"DVD burned in stdio:", "  title 2: ", "Size: ", "Time: ", "The disc is good."})
        EXPECT_NE(r.Output.find(says), std::string::npos) << says << " in\n" << r.Output;
    const auto lsdvd = test::RunCommand("lsdvd " + test::ShellQuote(target));
    EXPECT_NE(lsdvd.Output.find("Title: 02, Length: 00:00:03"), std::string::npos) << lsdvd.Output;
    EXPECT_EQ(RunCli("verify " + test::ShellQuote(target)).ExitCode, 0);
    // The image lived in the batch's working folder, which is gone.
    EXPECT_TRUE(fs::is_empty(dir / "out")) << r.Output;
}

// Before a burn can be measured its time comes from the disc's size and the writer's speed:
// the speed asked for, within what the writer says it can do with the disc.
TEST(BurnTime, IsExpectedFromTheSizeAndTheWritersSpeed) {
    // silent's WriteBytesPerSecond is never set, so its rate must fall back to
    // UnknownWriterBytesPerSecond.
    TMedium fast, slow, silent;
    fast.WriteBytesPerSecond = 16 * DvdSpeedBytes;
    slow.WriteBytesPerSecond = 8 * DvdSpeedBytes;
    const struct {
        const char* Address;
        int Speed;
        const TMedium* Medium;
        double Rate;
    } rates[] = {
        {"stdio:/tmp/disc.iso", 4, nullptr, FileBytesPerSecond},
        {"/dev/sr0", 4, &fast, 4 * DvdSpeedBytes},
        {"/dev/sr0", 16, &slow, 8 * DvdSpeedBytes},
        {"/dev/sr0", 0, &fast, 16 * DvdSpeedBytes},
        {"/dev/sr0", 0, &silent, UnknownWriterBytesPerSecond},
        {"/dev/sr0", 2, nullptr, 2 * DvdSpeedBytes},
    };
    // A stdio: file always uses FileBytesPerSecond. A requested speed is capped by what the medium
    // reports: 16 on a slow medium gives 8. Speed 0 takes the medium's own rate, and with no
    // medium the requested speed is used as given.
    for (const auto& r : rates)
        EXPECT_DOUBLE_EQ(ExpectedWriteRate(r.Address, r.Speed, r.Medium), r.Rate)
            << r.Address << " at " << r.Speed;
    // 4 GB to a file: written in 100 s; verified by reading the disc twice, the image once,
    // and hashing both.
    const TBurnTimes t = ExpectBurnTimes(4'000'000'000, FileBytesPerSecond, true);
    EXPECT_DOUBLE_EQ(t.Write, 100);
    EXPECT_NEAR(t.Verify, 200 + 100 + 8e9 / HashBytesPerSecond, 1e-6);
    // Without verification, the verify time is zero.
    EXPECT_EQ(ExpectBurnTimes(4'000'000'000, FileBytesPerSecond, false).Verify, 0);
}

TEST(BatchSummary, SaysWhichFilesAreNotOnTheDiscAndWhy) {
    TBatchResult stopped;
    stopped.Stopped = true;
    // The middle field is the title number, with 0 meaning the file is not on the disc. With no
    // reason given, the stop is used as the reason; otherwise the file's own reason is shown in
    // brackets.
    stopped.Files = {{"/v/a.mp4", 0, {}}, {"/v/b.mp3", 0, "It has no video stream."}};
    TDiscSettings folder;
    const TBatchSummary s = SummariseBatch(stopped, folder, "/out");
    EXPECT_EQ(s.Headline, "The batch was stopped.");
    EXPECT_EQ(s.Files,
              (std::vector<std::string>{
                  "not on the disc: /v/a.mp4 (the batch was stopped before the disc was made)",
                  "not on the disc: /v/b.mp3 (It has no video stream.)"}));
    TBatchResult made;
    made.Authored = true;
    // 1,175,000,000 bytes print as 1.18 GB, and divided by 4.70 GB that gives 25 %. 312 seconds
    // print as 5:12.
    made.DiscBytes = 1'175'000'000;
    made.Seconds = 312;
    made.Files = {{"/v/a.mp4", 1, {}}};
    const TBatchSummary m = SummariseBatch(made, folder, "/out");
    // Without Burn in the settings, the place reported is the VIDEO_TS folder under the output
    // folder.
    EXPECT_EQ(m.Place, "DVD folder: /out/VIDEO_TS");
    EXPECT_EQ(m.Files, std::vector<std::string>{"title 1: /v/a.mp4"});
    EXPECT_EQ(m.Facts,
              (std::vector<std::string>{"Size: 1.18 GB, 25 % of the 4.70 GB disc", "Time: 5:12"}));
}

TEST(BatchSummary, ABurnedDiscSaysWhatItLacksAndWhetherItWasProved) {
    TDiscSettings writer;
    writer.Burn = true;
    TBatchResult partial;
    partial.Authored = true;
    // A burn that is both written and verified, yet missing a file, gets the "plays, without some
    // of the files" headline.
    partial.Burn.Burned = partial.Burn.Verified = true;
    partial.Files = {{"/v/a.mp4", 1, {}}, {"/v/b.mp3", 0, "It has no video stream."}};
    const TBatchSummary p = SummariseBatch(partial, writer, "/out");
    EXPECT_EQ(p.Headline, "The disc is burned and plays, without some of the files.");
    EXPECT_EQ(p.Files,
              (std::vector<std::string>{"title 1: /v/a.mp4",
                                        "not on the disc: /v/b.mp3 (It has no video stream.)"}));
    // Stopped while it was verified: the disc is burned all the same, its files on it.
    TBatchResult unproved;
    // Stopping during verification still counts the disc as burned, so the headline drops "plays".
    // The burn's error text must appear among the Burn lines.
    unproved.Authored = unproved.Stopped = true;
    unproved.Burn.Burned = unproved.Burn.Stopped = true;
    unproved.Burn.Error = "Verifying was stopped; the disc is written but not proved to play.";
    unproved.Files = {{"/v/a.mp4", 1, {}}};
    const TBatchSummary u = SummariseBatch(unproved, writer, "/out");
    EXPECT_EQ(u.Headline, "The disc is burned.");
    EXPECT_EQ(u.Files, std::vector<std::string>{"title 1: /v/a.mp4"});
    EXPECT_NE(std::find(u.Burn.begin(), u.Burn.end(), unproved.Burn.Error), u.Burn.end());
}
