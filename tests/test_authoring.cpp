/*
 * Tests the DVD authoring step. WriteAuthoringFile must write a dvd.xml description with one pgc
 * per stream, each jumping to the next and the last exiting, and must fail naming the template
 * when the program folder has none. ParseAuthoringOutput must turn the authoring program's STAT
 * lines into the last fifth of the progress bar. WriteBatchFile followed by RunAuthoring must
 * author a real disc, even in folders with shell characters in their names, and report a failing
 * program's exit status and error text.
 */
#include <QDomDocument>
#include <QFile>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "Core/Authoring/DvdAuthoring.h"
#include "Engine/FFmpeg.h"
#include "Fixtures.h"
#include "Loader/FFmpegLoader.h"
#include "Platform/MainThread.h"
#include "TestUtils.h"

using namespace qm;
namespace fs = std::filesystem;

namespace {

// The folder must hold Data/Quillmoor/dvd.xml, the template that WriteAuthoringFile builds from;
// the other program folders given to TDvdAuthoring end in a slash as well.
std::string TestProgramFolder() {
    return test::BinDir() + "/";
}

QDomDocument ReadXml(const std::string& path) {
    QFile file(QString::fromStdString(path));
    // EXPECT rather than ASSERT, so a missing or malformed file still returns a document and the
    // checks after it fail on their own.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
    QDomDocument doc;
    EXPECT_TRUE(doc.setContent(&file));
    return doc;
}

// A 2-second PAL DVD stream made by the engine.
void MakeDvdStream(const std::string& path) {
    // An ASSERT in a void helper only leaves the helper; the calling test carries on and fails
    // later on the missing stream.
    ASSERT_TRUE(GlobalLoader.LoadLibraries(ConverterLibraries));
    TCustomFFmpeg engine;
    engine.ResetEngine();
    ASSERT_TRUE(engine.OpenInputFile(qm::fixtures::FixturePath("mp4_h264_aac.mp4")));
    for (const auto& [n, v] : test::PalDvdOptions())
        engine.SetOption(n, v);
    engine.SetOption("async", "1");
    ASSERT_GT(engine.OpenOutputFile(path), 0) << engine.LastError();
    // Finished is checked as soon as StartConvert returns, so the conversion must be over by then.
    engine.StartConvert(false);
    ASSERT_TRUE(engine.Finished()) << engine.ExceptionMessage();
}

} // namespace

TEST(Authoring, DescriptionHasOneTitlePerStreamJumpingToTheNext) {
    test::TTempDir dir;
    const std::string out = dir.Path().string() + "/";
    TDvdAuthoring authoring(TestProgramFolder());
    // The same object and folder serve both counts, so the second run must overwrite dvd.xml and
    // TotalSize rather than add to them.
    for (size_t count : {size_t(1), size_t(2)}) {
        std::vector<std::string> streams;
        for (size_t i = 0; i < count; ++i) {
            streams.push_back(out + "Movies" + std::to_string(i) + ".mpg");
            // Stream i holds 1000 * (i + 1) bytes, so two streams give TotalSize 1000 + 2000 =
            // 3000, their summed sizes.
            std::ofstream(streams.back()) << std::string(1000 * (i + 1), 'x');
        }
        std::string error;
        ASSERT_TRUE(authoring.WriteAuthoringFile(out, streams, error)) << error;
        EXPECT_EQ(authoring.TotalSize, count == 1 ? 1000 : 3000);
        const QDomDocument doc = ReadXml(out + "dvd.xml");
        EXPECT_EQ(doc.documentElement().attribute("dest").toStdString(), out);
        const QDomNodeList pgcs = doc.elementsByTagName("pgc");
        ASSERT_EQ(size_t(pgcs.count()), count);
        for (size_t i = 0; i < count; ++i) {
            const QDomElement pgc = pgcs.at(int(i)).toElement();
            EXPECT_EQ(pgc.firstChildElement("vob").attribute("file").toStdString(), streams[i]);
            // Titles count from 1: stream 0 jumps to title 2, and the last stream exits.
            EXPECT_EQ(pgc.firstChildElement("post").text().toStdString(),
                      i + 1 < count ? "jump title " + std::to_string(i + 2) + ";" : "exit;");
        }
    }
    // A program folder with no template, so writing must fail and the error must say so.
    TDvdAuthoring missing(dir.Path().string() + "/nowhere/");
    std::string error;
    EXPECT_FALSE(missing.WriteAuthoringFile(out, {out + "a.mpg"}, error));
    EXPECT_NE(error.find("template"), std::string::npos);
}

TEST(Authoring, StatusLinesBecomeTheLastFifthOfTheProgress) {
    TDvdAuthoring authoring(TestProgramFolder());
    int position = -1;
    std::string label;
    authoring.OnProgress = [&](int p, const std::string& l) {
        position = p;
        label = l;
    };
    // Position is 80 plus a fifth of the share written. 1024MB of 2 GiB is half, so 90; 3000MB of
    // 6000 MiB is also 90. With two lines the last one, 1536MB, gives 95. 12MB gives 80.117, shown
    // as 80.12% and passed as 80. A chunk that ends before "MB" reports nothing.
    struct {
        int64_t Total;
        const char* Chunk;
        int Position;
        const char* Label;
    } cases[] = {
        {2147483648LL, "STAT: VOBU 312 at 1024MB, 1 PGCs\n", 90, "Progress: 90.00%"},
        {6000LL * 1048576, "INFO: x\r\nSTAT: VOBU 5 at 3000MB, 1 PGCs\r\n", 90, "Progress: 90.00%"},
        {2147483648LL, "STAT: VOBU 1 at 512MB\nSTAT: VOBU 2 at 1536MB\n", 95, "Progress: 95.00%"},
        {2147483648LL, "STAT: VOBU 312 at 10", -1, ""}, // ends before "MB": nothing changes
        {2147483648LL, "STAT: VOBU 312 at 12 MB", 80, "Progress: 80.12%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Chunk);
        // Reset, so a case that reports nothing reads as -1 and an empty label.
        position = -1;
        label.clear();
        authoring.TotalSize = c.Total;
        authoring.ParseAuthoringOutput(nullptr, c.Chunk, uint32_t(std::strlen(c.Chunk)));
        EXPECT_EQ(position, c.Position);
        EXPECT_EQ(label, c.Label);
    }
}

TEST(Authoring, HostileFolderNamesAreTakenLiterallyAndTheDiscIsAuthored) {
    TMainThread::Install();
    test::TTempDir dir;
    // Names with command substitution, quotes and backticks; if a shell ran them, a pwned file
    // would appear in the current or temporary folder.
    for (const char* name : {"$(touch pwned)", "it's \"mine\" `id`"}) {
        SCOPED_TRACE(name);
        const fs::path folder = dir.Path() / name;
        fs::create_directory(folder);
        const std::string out = folder.string() + "/";
        MakeDvdStream(out + "Movies0.mpg");
        TDvdAuthoring authoring(TestProgramFolder());
        std::string error;
        ASSERT_TRUE(authoring.WriteAuthoringFile(out, {out + "Movies0.mpg"}, error)) << error;
        ASSERT_TRUE(authoring.WriteBatchFile(out, error)) << error;
        int last = 0;
        authoring.OnProgress = [&](int p, const std::string&) { last = p; };
        EXPECT_TRUE(authoring.RunAuthoring(out + "dvd.sh", out, "PAL", error)) << error;
        EXPECT_TRUE(fs::exists(folder / "VIDEO_TS/VIDEO_TS.IFO"));
        EXPECT_FALSE(fs::exists("pwned"));
        EXPECT_FALSE(fs::exists(dir.Path() / "pwned"));
        // Any report from the authoring program is at least 80, the start of its fifth.
        EXPECT_GE(last, 80);
    }
}

TEST(Authoring, AFailingAuthoringProgramIsAFailure) {
    TMainThread::Install();
    test::TTempDir dir;
    // A program folder whose own dvdauthor reports an error and fails.
    fs::create_directories(dir.Path() / "prog/Data/Quillmoor");
    fs::copy_file(TestProgramFolder() + "Data/Quillmoor/dvd.xml",
                  dir.Path() / "prog/Data/Quillmoor/dvd.xml");
    const fs::path fake = dir.Path() / "prog/Data/Quillmoor/dvdauthor";
    std::ofstream(fake)
        << "#!/bin/sh\necho 'STAT: VOBU 1 at 0MB'\necho 'ERR: no video stream' >&2\nexit 1\n";
    // owner_all makes the script executable so it can be run.
    fs::permissions(fake, fs::perms::owner_all);
    const std::string out = dir.Path().string() + "/";
    std::ofstream(out + "Movies0.mpg") << "x";
    TDvdAuthoring authoring(dir.Path().string() + "/prog/");
    // The program folder's own Data/Quillmoor/dvdauthor is the one chosen.
    EXPECT_EQ(authoring.AuthoringProgram(), fake.string());
    std::string error;
    ASSERT_TRUE(authoring.WriteAuthoringFile(out, {out + "Movies0.mpg"}, error));
    ASSERT_TRUE(authoring.WriteBatchFile(out, error));
    EXPECT_FALSE(authoring.RunAuthoring(out + "dvd.sh", out, "PAL", error));
    // The error must carry both the exit status and the program's stderr text.
    EXPECT_NE(error.find("exit status 1"), std::string::npos) << error;
    EXPECT_NE(error.find("ERR: no video stream"), std::string::npos) << error;
}
