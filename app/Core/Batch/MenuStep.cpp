/*
 * Builds the batch's DVD title menu from the streams already converted. Make lays the pages out
 * from the title count, the norm's height and the disc's aspect, takes a still of each title with
 * the engine's helper runs, writes one silent WAV, and then has MakePage paint, encode and lay
 * buttons on each page in turn. Every intermediate file lives in the working folder, and each
 * spumux pass deletes its input once its own output exists. FDone and FSteps count one step per
 * still and two per page (encoded, buttons laid), and ReportStep turns that count into a place on
 * the bar.
 */
#include "Core/Batch/MenuStep.h"

#include <QDomDocument>
#include <QFile>
#include <QImage>
#include <cstdio>
#include <cstring>

#include "Converter/FFmpegConverter.h"
#include "Core/Authoring/DvdAuthoring.h"
#include "Platform/FileUtils.h"

namespace qm {

namespace {

// Appends the low ABytes bytes of AValue, least significant first; 0x0102 with ABytes 2 gives 0x02
// then 0x01, and any higher bytes are dropped.
void PutLE(std::string& AOut, uint32_t AValue, int ABytes) {
    for (int i = 0; i < ABytes; ++i)
        AOut += static_cast<char>((AValue >> (8 * i)) & 0xFF);
}

// AMs of silence as 48 kHz 16-bit stereo WAV: the sound a menu page plays.
bool WriteSilence(const std::string& APath, int AMs, std::string& AError) {
    // 48 sample frames per millisecond, each 4 bytes (two channels of 16 bits); 2000 ms gives
    // 96000 frames, 384000 bytes. The RIFF size below adds the 36 header bytes that follow the
    // RIFF size field.
    const uint32_t data = static_cast<uint32_t>(48 * AMs) * 4;
    std::string head = "RIFF";
    PutLE(head, 36 + data, 4);
    head += "WAVEfmt ";
    PutLE(head, 16, 4);
    PutLE(head, 1, 2);         // PCM
    PutLE(head, 2, 2);         // channels
    PutLE(head, 48000, 4);     // samples per second
    PutLE(head, 48000 * 4, 4); // bytes per second
    PutLE(head, 4, 2);         // bytes per sample frame
    PutLE(head, 16, 2);        // bits
    head += "data";
    PutLE(head, data, 4);
    QFile f(QString::fromStdString(APath));
    const std::string silence(data, '\0');
    // A failed open, a short write of either part or a failed flush all report the QFile's own
    // error text.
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
    QDomDocument doc;
    QDomElement root = doc.createElement("subpictures");
    // Only a height of 576 counts as PAL; any other height is written as NTSC.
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
    // at() throws std::out_of_range for a page the layout does not have.
    const auto& buttons = ALayout.Pages.at(size_t(APage)).Buttons;
    // Buttons are named by their 1-based place on the page (b1, b2, ...), and Up, Down, Left and
    // Right are written through the same naming.
    auto name = [](int ANumber) { return QString("b%1").arg(ANumber); };
    for (size_t i = 0; i < buttons.size(); ++i) {
        const TMenuButton& b = buttons[i];
        TMenuRect r = b.Stored;
        if (ALetterbox) {
            // The wide picture shown letterboxed: three quarters high, centred.
            const int bar = ALayout.FrameHeight / 8;
            // The bar is an eighth of the height and y is scaled by 3/4 below it, the top rounded
            // down to even and the bottom up; at 576, bar 72, Y0 100 gives 147 & ~1 = 146 and Y1
            // 200 gives (72 + 150 + 1) & ~1 = 222, never past the frame.
            r.Y0 = (bar + r.Y0 * 3 / 4) & ~1;
            r.Y1 = std::min(ALayout.FrameHeight, (bar + (r.Y1 * 3 + 3) / 4 + 1) & ~1);
        }
        QDomElement e = doc.createElement("button");
        e.setAttribute("name", name(int(i) + 1));
        e.setAttribute("x0", r.X0);
        e.setAttribute("y0", r.Y0);
        // The right and bottom edges are passed one less, as the last pixel the button covers.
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

TMenuStep::TMenuStep(TBatchContext& AContext, TEngineRuns& ARuns)
    : FContext(AContext), FRuns(ARuns) {}

void TMenuStep::ReportStep() {
    const double span = FContext.ConversionSpan();
    // The menu fills the bar from the end of the conversions' span to 80; with span 60 and 3 of 6
    // steps done the bar is at 70, and with no steps counted it sits at 80.
    TBatchProgress p = ProgressAt(span + (80 - span) * (FSteps > 0 ? double(FDone) / FSteps : 1),
                                  FContext.FileCount());
    p.Stage = "title menu";
    FContext.Show(p, false);
}

bool TMenuStep::TakeStill(const std::string& AStream, int64_t ALengthMs,
                          const std::string& APicture, std::string& AError) {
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
    // The engine reads ExtraOptions as one option per line.
    out.ExtraOptions = "vframes=1\nupdate=1"; // one picture, not a numbered sequence
    return FRuns.RunHelper(AStream, in, "", APicture, out, AError);
}

bool TMenuStep::EncodePage(const std::string& APicture, const std::string& ASilence,
                           const std::string& AStream, std::string& AError) {
    const TDvdPreset& preset = FContext.Preset();
    TInputOptions in;
    InitInputOptions(in);
    // The single picture is looped as input so the output can last DurationMs.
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
    // NormType 1 is treated as PAL here and at the spumux call; every other value gets the
    // 480-line frame.
    o.FrameSize = preset.NormType == 1 ? "720x576" : "720x480";
    o.FrameAspectRatio = FLayout.Wide ? "16:9" : "4:3";
    o.DurationMs = MenuStillMs;
    return FRuns.RunHelper(APicture, in, ASilence, AStream, o, AError);
}

std::vector<TMenuTitle> TMenuStep::TakeStills(const std::vector<std::string>& AStreams,
                                              const std::vector<size_t>& ATitleFiles) {
    std::vector<TMenuTitle> titles;
    for (size_t t = 0; t < AStreams.size() && !FContext.Stopped; ++t) {
        const int file = static_cast<int>(ATitleFiles[t]);
        TMenuTitle title;
        title.Name = QString::fromStdString(FContext.Item(file).MenuTitle());
        const std::string still = FContext.WorkFolder + "still" + std::to_string(t) + ".png";
        std::string error;
        // A title without a still gets a dark picture; the menu is still made.
        if (TakeStill(AStreams[t], FContext.Title(file).LengthMs, still, error))
            title.Picture = QImage(QString::fromStdString(still));
        // A failed still still counts as a step and leaves a null QImage as the title's picture.
        titles.push_back(title);
        ++FDone;
        ReportStep();
    }
    return titles;
}

bool TMenuStep::LayButtons(int APage, std::string& AInput, std::string& AError) {
    const std::string norm = FContext.Preset().NormType == 1 ? "PAL" : "NTSC";
    const std::string& work = FContext.WorkFolder;
    // Stream 0 places the buttons for the picture as it is; stream 1 exists only for a wide menu
    // and places them letterboxed.
    for (int stream = 0; stream < (FLayout.Wide ? 2 : 1); ++stream) {
        const bool letterbox = stream == 1;
        // spumux runs inside the working folder and reads its files by their plain names:
        // its description is UTF-8, and the folder's name need not be.
        const std::string name = "menu" + std::to_string(APage) + "-" + std::to_string(stream);
        const std::string tag = work + name;
        const std::string output = tag + ".mpg";
        if (!SaveImage(PaintButtonMask(FLayout, APage, MenuHighlightColour, letterbox),
                       tag + "-highlight.png", AError) ||
            !SaveImage(PaintButtonMask(FLayout, APage, MenuSelectColour, letterbox),
                       tag + "-select.png", AError) ||
            !WriteText(tag + ".xml",
                       SpumuxDescription(FLayout, APage, name + "-highlight.png",
                                         name + "-select.png", letterbox),
                       AError))
            return false;
        // spumux reads the page's stream on stdin and writes the next one on stdout; only its
        // description and masks are named relative to the working folder.
        const std::string command =
            "cd " + ShellQuote(work) + " && " +
            ShellQuote(TDvdAuthoring(FContext.ProgramFolder).ToolProgram("spumux")) +
            " -m dvd -s " + std::to_string(stream) + " " + ShellQuote(name + ".xml") + " < " +
            ShellQuote(AInput) + " > " + ShellQuote(output);
        std::string error;
        if (!FSpumux.Run(command, {"VIDEO_FORMAT=" + norm}, error)) {
            // A stop leaves AError empty, the way Make reports being stopped.
            AError = FContext.Stopped
                         ? ""
                         : "spumux could not lay the buttons over the title menu's page " +
                               std::to_string(APage + 1) + ": " + error;
            return false;
        }
        // The previous stream goes once the new one is made, so the page ends as menuN-0.mpg or,
        // when wide, menuN-1.mpg.
        std::remove(AInput.c_str());
        AInput = output;
    }
    return true;
}

bool TMenuStep::MakePage(int APage, const std::vector<TMenuTitle>& ATitles,
                         const std::string& ASilence, std::string& APageStream,
                         std::string& AError) {
    const std::string base = FContext.WorkFolder + "menu" + std::to_string(APage);
    std::string error;
    if (!SaveImage(PaintMenuPage(FLayout, APage, ATitles), base + ".png", AError))
        return false;
    // The encoder's reason stays in the local error, so AError is only set through the message
    // built here.
    if (!EncodePage(base + ".png", ASilence, base + "-still.mpg", error)) {
        AError = FContext.Stopped ? ""
                                  : "The title menu's page " + std::to_string(APage + 1) +
                                        " could not be encoded: " + error;
        return false;
    }
    // The first of the page's two steps: encoded; the second follows once its buttons are laid.
    ++FDone;
    ReportStep();
    APageStream = base + "-still.mpg";
    if (!LayButtons(APage, APageStream, AError))
        return false;
    ++FDone;
    ReportStep();
    return true;
}

bool TMenuStep::Make(const std::vector<std::string>& AStreams,
                     const std::vector<size_t>& ATitleFiles, TMenuLayout& ALayout,
                     std::vector<std::string>& APageStreams, std::string& AError) {
    const int count = static_cast<int>(AStreams.size());
    FLayout =
        LayoutMenu(count, FContext.Preset().NormType == 1 ? 576 : 480, FContext.DiscAspect > 1.5);
    const int pages = static_cast<int>(FLayout.Pages.size());
    // One step per still and two per page; 5 titles on 2 pages make 9.
    FSteps = count + 2 * pages;
    FDone = 0;
    ReportStep();
    // Stop ends whichever of the engine and spumux is at work.
    FContext.Cancel = [this] {
        FSpumux.Cancel();
        FRuns.Stop(false);
    };
    // Clears the hook on every way out of Make, so no cancel reaching this object is left behind
    // once it returns.
    struct TClear {
        std::function<void()>& Cancel;
        ~TClear() { Cancel = nullptr; }
    } clear{FContext.Cancel};

    const std::vector<TMenuTitle> titles = TakeStills(AStreams, ATitleFiles);
    const std::string silence = FContext.WorkFolder + "silence.wav";
    // A stop during the stills returns false with AError left as it was, empty unless set before.
    if (FContext.Stopped || !WriteSilence(silence, MenuStillMs, AError))
        return false;
    for (int p = 0; p < pages && !FContext.Stopped; ++p) {
        std::string stream;
        if (!MakePage(p, titles, silence, stream, AError))
            return false;
        APageStreams.push_back(stream);
    }
    ALayout = FLayout;
    // A stop between pages returns false with the pages made so far in APageStreams and ALayout
    // untouched; ALayout is only set here.
    return !FContext.Stopped;
}

} // namespace qm
