// The subtitle stage: a decoded subtitle encoded into one packet (two for DVB), as far as it
// lies in the part to convert; text drawn, or a bitmap scaled, into a picture of the disc's
// frame first where the encoder takes pictures only (DVD subpictures).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Engine/Stages/BitmapSubpictures.h"
#include "Engine/Stages/OutputStage.h"
#include "Engine/Stages/TextSubpictures.h"

namespace qm {

class TSubtitleStage : public TOutputStage {
public:
    using TOutputStage::TOutputStage;

    void Prepare(TInputStreamState& AInput) override;
    // Before the encoder opens: a text encoder takes its decoder's style header; a DVD
    // subpicture encoder the disc's colours and frame, and what draws into it.
    void PrepareEncoder(const TInputStreamState& AInput) override;
    void TakeSubtitle(TInputStreamState& AInput, AVSubtitle& ASubtitle,
                      int64_t APacketPts) override;
    void Drain(TInputStreamState& AInput) override;

private:
    void TakeStyleHeader(const AVCodecContext& ADecoder);
    void PrepareSubpictures(const AVCodecContext* ADecoder);
    // A subtitle shown from AStart to AEnd (the input's time line, microseconds; AEnd the
    // largest time when it does not say) as a DVD subpicture.
    void SubpictureOut(TInputStreamState& AInput, const AVSubtitle& ASubtitle, int64_t AStart,
                       int64_t AEnd);
    // The subpicture waiting for its end, shown until AEnd (the largest time: the input has
    // ended, it shows for as long as a subtitle that does not say).
    void EndPendingSubpicture(const TInputStreamState& AInput, int64_t AEnd);
    // APicture shown from AStart to AEnd, as far as that lies in the part to convert.
    void EmitSubpicture(const TInputStreamState& AInput, const TSubpicture& APicture,
                        int64_t AStart, int64_t AEnd);
    // Encodes ASubtitle, shown from AStart on the input's time line, into the output.
    void Encode(const AVSubtitle& ASubtitle, int64_t AStart);

    // Text subtitles drawn into the subpictures this stream encodes.
    std::unique_ptr<TTextSubpictures> FTextPictures;
    // Bitmap subtitles scaled into them.
    std::unique_ptr<TBitmapSubpictures> FBitmapPictures;
    // A subpicture without an end of its own, waiting for the next subtitle, and its start
    // (the input's time line).
    std::optional<TSubpicture> FPendingPicture;
    int64_t FPendingStart = 0;
};

} // namespace qm
