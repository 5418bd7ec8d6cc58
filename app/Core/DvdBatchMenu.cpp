// The batch's title menu: a still of every title, the pages drawn, encoded by the engine as
// short MPEG-2 stills with silence, and the buttons laid over them with spumux.
#include <QDomDocument>
#include <QFile>
#include <QImage>

#include <cstdio>
#include <cstring>

#include "Converter/FFmpegConverter.h"
#include "Core/DvdAuthoring.h"
#include "Core/DvdBatch.h"
#include "Core/MenuLayout.h"
#include "Core/MenuPainter.h"
#include "Core/ToolRun.h"
#include "Platform/FileUtils.h"
#include "Platform/MainThread.h"

namespace qm {

namespace {

// Appends the ABytes lowest bytes of AValue, least significant first. For example, 48000 with 4
// bytes gives 0x80, 0xBB, 0x00, 0x00.
void PutLE(std::string& AOut, uint32_t AValue, int ABytes) {
    for (int i = 0; i < ABytes; ++i)
        AOut += static_cast<char>((AValue >> (8 * i)) & 0xFF);
}

// AMs of silence as 48 kHz 16-bit stereo WAV: the sound a menu page plays.
bool WriteSilence(const std::string& APath, int AMs, std::string& AError) {
    // 48 sample frames a millisecond times 4 bytes (two 16-bit channels), so 1000 ms gives 192000
    // bytes. The RIFF size 36 + data counts everything after its own 8-byte header.
    const uint32_t data = static_cast<uint32_t>(48 * AMs) * 4;
    std::string head = "RIFF";
    PutLE(head, 36 + data, 4);
    head += "WAVEfmt ";
    PutLE(head, 16, 4);
    PutLE(head, 1, 2);          // PCM
    PutLE(head, 2, 2);          // channels
    PutLE(head, 48000, 4);      // samples per second
    PutLE(head, 48000 * 4, 4);  // bytes per second
    PutLE(head, 4, 2);          // bytes per sample frame
    PutLE(head, 16, 2);         // bits
    head += "data";
    PutLE(head, data, 4);
    QFile f(QString::fromStdString(APath));
    const std::string silence(data, '\0');
    // A failed open, a short write of the header or the zeros, or a failed flush all report Qt's
    // error text for the file.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(head.data(), qint64(head.size())) != qint64(head.size()) ||
        f.write(silence.data(), qint64(silence.size())) != qint64(silence.size()) || !f.flush()) {
        AError = "Cannot write " + APath + ": " + f.errorString().toStdString();
        return false;
    }
    return true;
}

bool SaveImage(const QImage& AImage, const std::string& APath, std::string& AError) {
    if (AImage.save(QString::fromStdString(APath), "PNG"))
        return true;
    AError = "Cannot write the menu picture " + APath;
    return false;
}

// The button description spumux reads for one page.
std::string SpumuxDescription(const TMenuLayout& ALayout, int APage, const std::string& AHighlight,
                              const std::string& ASelect, bool ALetterbox) {
    // Builds a subpictures, stream, spu tree with one button element per layout button. The
    // highlight and select pictures are named as given, with no folder added.
    QDomDocument doc;
    QDomElement root = doc.createElement("subpictures");
    // A 576-line frame is PAL, and any other height is written as NTSC.
    root.setAttribute("format", ALayout.FrameHeight == 576 ? "PAL" : "NTSC");
    doc.appendChild(root);
    QDomElement stream = doc.createElement("stream");
    root.appendChild(stream);
    QDomElement spu = doc.createElement("spu");
    stream.appendChild(spu);
    spu.setAttribute("start", "00:00:00.00");
    spu.setAttribute("force", "yes");
    spu.setAttribute("highlight", QString::fromStdString(AHighlight));
    spu.setAttribute("select", QString::fromStdString(ASelect));
    const auto& buttons = ALayout.Pages.at(size_t(APage)).Buttons;
    // Buttons are named b1, b2 and so on by their position. Up, Down, Left and Right are read as
    // numbers in that same 1-based scheme.
    auto name = [](int ANumber) { return QString("b%1").arg(ANumber); };
    for (size_t i = 0; i < buttons.size(); ++i) {
        const TMenuButton& b = buttons[i];
        TMenuRect r = b.Stored;
        if (ALetterbox) {
            // The wide picture shown letterboxed: three quarters high, centred.
            const int bar = ALayout.FrameHeight / 8;
            // Squeezes y by 3/4 below a bar of an eighth of the frame, with Y0 rounded down to
            // even and Y1 rounded up then to even. For a 576-line frame the bar is 72, so Y0 100
            // becomes 146 and Y1 200 becomes 222, capped at the frame height.
            r.Y0 = (bar + r.Y0 * 3 / 4) & ~1;
            r.Y1 = std::min(ALayout.FrameHeight, (bar + (r.Y1 * 3 + 3) / 4 + 1) & ~1);
        }
        QDomElement e = doc.createElement("button");
        e.setAttribute("name", name(int(i) + 1));
        e.setAttribute("x0", r.X0);
        e.setAttribute("y0", r.Y0);
        // The stored rectangle ends one past its last pixel, so x1 and y1 are written as the last
        // pixel inside it.
        e.setAttribute("x1", r.X1 - 1);
        e.setAttribute("y1", r.Y1 - 1);
        e.setAttribute("up", name(b.Up));
        e.setAttribute("down", name(b.Down));
        e.setAttribute("left", name(b.Left));
        e.setAttribute("right", name(b.Right));
        spu.appendChild(e);
    }
    return doc.toString(2).toStdString();
}

bool WriteText(const std::string& APath, const std::string& AText, std::string& AError) {
    QFile f(QString::fromStdString(APath));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
        f.write(AText.data(), qint64(AText.size())) == qint64(AText.size()) && f.flush())
        return true;
    AError = "Cannot write " + APath + ": " + f.errorString().toStdString();
    return false;
}

} // namespace

// Writes one PNG from AStream, starting a tenth into the title, so 60000 ms starts at 6000 ms. A
// length of zero or less starts at the beginning.
bool TDvdBatch::TakeStill(const std::string& AStream, int64_t ALengthMs, const std::string& APicture,
                          std::string& AError) {
    TInputOptions in;
    InitInputOptions(in);
    // About a tenth into the title: past a black or faded-in start.
    in.StartTimeMs = static_cast<int32_t>(ALengthMs > 0 ? ALengthMs / 10 : 0);
    TOutputOptions out;
    InitOutputOptions(out);
    out.FileFormat = "image2";
    out.VideoCodec = "png";
    out.NoAudio = true;
    out.NoSubtitle = true;
    out.ExtraOptions = "vframes=1\nupdate=1"; // one picture, not a numbered sequence
    return RunHelperTask(AStream, in, "", APicture, out, AError);
}

// The picture is looped as video, and ASilence is passed as the sound input. The length is set by
// MenuStillMs, and the frame size by the norm, with NormType 1 giving 576 lines.
bool TDvdBatch::EncodeMenuPage(const std::string& APicture, const std::string& ASilence, const std::string& AStream,
                               bool AWide, std::string& AError) {
    const TDvdPreset& preset = DvdPresets()[static_cast<size_t>(PresetIndex)];
    TInputOptions in;
    InitInputOptions(in);
    in.ExtraOptions = "loop=1";
    TOutputOptions o;
    InitOutputOptions(o);
    o.TargetType = 3;
    o.NormType = preset.NormType;
    o.DefaultNorm = preset.DefaultNorm;
    o.VideoCodec = "mpeg2video";
    o.AudioCodec = "mp2";
    o.AudioChannels = 2;
    o.AudioSampleRate = 48000;
    o.AudioBitrate = 192000;
    o.NoSubtitle = true;
    o.FrameRate = preset.FrameRate;
    o.FrameSize = preset.NormType == 1 ? "720x576" : "720x480";
    o.FrameAspectRatio = AWide ? "16:9" : "4:3";
    o.DurationMs = MenuStillMs;
    return RunHelperTask(APicture, in, ASilence, AStream, o, AError);
}

// Works in a fixed order: a still per title, one shared silence file, then for each page its
// picture, its encoding and a spumux pass for each button stream. APageStreams gets one finished
// stream per page, in page order.
bool TDvdBatch::MakeTitleMenu(const std::vector<std::string>& AStreams, const std::vector<size_t>& ATitleFiles,
                              TMenuLayout& ALayout, std::vector<std::string>& APageStreams, std::string& AError) {
    const TDvdPreset& preset = DvdPresets()[static_cast<size_t>(PresetIndex)];
    const int count = static_cast<int>(AStreams.size());
    // A disc aspect above 1.5 (16:9 is about 1.78, 4:3 about 1.33) lays the menu out wide.
    ALayout = LayoutMenu(count, preset.NormType == 1 ? 576 : 480, FDiscAspect > 1.5);
    const int pages = static_cast<int>(ALayout.Pages.size());
    // There is one step for each still and two for each page (encoded, buttons laid). For example,
    // 5 titles on 2 pages give 9 steps.
    const int steps = count + 2 * pages;
    int done = 0;
    ReportMenuStep(done, steps);
    TToolRun spumux;
    // Stop ends whichever of the engine and spumux is at work.
    FCancelAuthoring = [this, &spumux] {
        spumux.Cancel();
        FConverter->StopTasks(false);
    };
    // Clears FCancelAuthoring on every return, so that a later stop never calls the lambda after
    // the local spumux it holds is gone.
    struct TClear {
        std::function<void()>& Cancel;
        ~TClear() { Cancel = nullptr; }
    } clear{FCancelAuthoring};

    std::vector<TMenuTitle> titles;
    for (int t = 0; t < count && !FStopped; ++t) {
        const rInputStreamInfo& item = (*FItems)[ATitleFiles[size_t(t)]];
        TMenuTitle title;
        title.Name = QString::fromStdString(item.MenuTitle());
        const std::string still = FWorkFolder + "still" + std::to_string(t) + ".png";
        std::string error;
        // A title without a still gets a dark picture; the menu is still made.
        if (TakeStill(AStreams[size_t(t)], TitleLength(item), still, error))
            title.Picture = QImage(QString::fromStdString(still));
        titles.push_back(title);
        ReportMenuStep(++done, steps);
    }
    const std::string silence = FWorkFolder + "silence.wav";
    // A stop during the stills returns false here with AError left empty.
    if (FStopped || !WriteSilence(silence, MenuStillMs, AError))
        return false;

    const std::string norm = preset.NormType == 1 ? "PAL" : "NTSC";
    for (int p = 0; p < pages && !FStopped; ++p) {
        const std::string base = FWorkFolder + "menu" + std::to_string(p);
        std::string error;
        // A picture that cannot be saved puts SaveImage's message straight into AError.
        if (!SaveImage(PaintMenuPage(ALayout, p, titles), base + ".png", AError))
            return false;
        if (!EncodeMenuPage(base + ".png", silence, base + "-still.mpg", ALayout.Wide, error)) {
            // When stopped, AError is set empty so that the stop shows no failure message.
            AError = FStopped ? "" : "The title menu's page " + std::to_string(p + 1) + " could not be encoded: " + error;
            return false;
        }
        ReportMenuStep(++done, steps);
        // The buttons: one subpicture stream, and for a wide menu a second one placed for a
        // 4:3 set that shows it letterboxed.
        std::string input = base + "-still.mpg";
        // The streams are chained. Stream 0 reads the encoded still and writes menuP-0.mpg, and a
        // wide page's stream 1 reads that file and writes menuP-1.mpg. Each input is removed once
        // its pass succeeds, so only the last output remains.
        for (int stream = 0; stream < (ALayout.Wide ? 2 : 1); ++stream) {
            const bool letterbox = stream == 1;
            // spumux runs inside the working folder and reads its files by their plain names:
            // its description is UTF-8, and the folder's name need not be.
            const std::string name = "menu" + std::to_string(p) + "-" + std::to_string(stream);
            const std::string tag = FWorkFolder + name;
            const std::string output = tag + ".mpg";
            if (!SaveImage(PaintButtonMask(ALayout, p, MenuHighlightColour, letterbox), tag + "-highlight.png", AError) ||
                !SaveImage(PaintButtonMask(ALayout, p, MenuSelectColour, letterbox), tag + "-select.png", AError) ||
                !WriteText(tag + ".xml",
                           SpumuxDescription(ALayout, p, name + "-highlight.png", name + "-select.png", letterbox),
                           AError))
                return false;
            // The command changes into the working folder, so the plain names in the description
            // resolve. The -s flag selects the subpicture stream, and the MPEG passes through
            // standard input and output, with each path shell-quoted.
            const std::string command = "cd " + ShellQuote(FWorkFolder) + " && " +
                                        ShellQuote(TDvdAuthoring(FProgramFolder).ToolProgram("spumux")) +
                                        " -m dvd -s " + std::to_string(stream) + " " + ShellQuote(name + ".xml") +
                                        " < " + ShellQuote(input) + " > " + ShellQuote(output);
            // The norm is handed to spumux through the VIDEO_FORMAT variable in its environment.
            if (!spumux.Run(command, {"VIDEO_FORMAT=" + norm}, error)) {
                AError = FStopped ? "" : "spumux could not lay the buttons over the title menu's page " +
                                             std::to_string(p + 1) + ": " + error;
                return false;
            }
            std::remove(input.c_str());
            input = output;
        }
        APageStreams.push_back(input);
        ReportMenuStep(++done, steps);
    }
    // A stop between pages returns false even though every step so far succeeded.
    return !FStopped;
}

} // namespace qm
