// The batch's title menu: a still of every title, the pages drawn, encoded by the engine as
// short MPEG-2 stills with silence, and the buttons laid over them with spumux.
#pragma once

#include <string>
#include <vector>

#include "Core/Authoring/ToolRun.h"
#include "Core/Batch/BatchContext.h"
#include "Core/Batch/EngineRuns.h"
#include "Core/Menu/MenuLayout.h"
#include "Core/Menu/MenuPainter.h"

namespace qm {

class TMenuStep {
public:
    TMenuStep(TBatchContext& AContext, TEngineRuns& ARuns);

    // The menu of the titles AStreams (made of the files ATitleFiles): its layout and the
    // streams of its pages; false with the reason ("" when stopped).
    bool Make(const std::vector<std::string>& AStreams, const std::vector<size_t>& ATitleFiles,
              TMenuLayout& ALayout, std::vector<std::string>& APageStreams, std::string& AError);

private:
    // Each title's name and still (a dark picture where none could be taken).
    std::vector<TMenuTitle> TakeStills(const std::vector<std::string>& AStreams,
                                       const std::vector<size_t>& ATitleFiles);
    bool TakeStill(const std::string& AStream, int64_t ALengthMs, const std::string& APicture,
                   std::string& AError);
    // Page APage drawn, encoded over ASilence and its buttons laid: its stream into APageStream.
    bool MakePage(int APage, const std::vector<TMenuTitle>& ATitles, const std::string& ASilence,
                  std::string& APageStream, std::string& AError);
    bool EncodePage(const std::string& APicture, const std::string& ASilence,
                    const std::string& AStream, std::string& AError);
    // The buttons of page APage over AInput: one subpicture stream, and for a wide menu a
    // second one placed for a 4:3 set that shows it letterboxed; the last stream into AInput.
    bool LayButtons(int APage, std::string& AInput, std::string& AError);
    void ReportStep();

    TBatchContext& FContext;
    TEngineRuns& FRuns;
    TMenuLayout FLayout;
    TToolRun FSpumux;
    int FDone = 0;
    int FSteps = 0;
};

} // namespace qm
