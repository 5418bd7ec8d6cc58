// Reads back a converted title made from a numbered clip: the number of every picture, in
// presentation order, the fields each is shown for, how long picture and sound last, the
// sound itself, where the clicks are heard and when the subpictures show.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qm::fixtures {

struct TTitleContents {
    std::vector<int> Numbers;        // each picture's number (-1: unreadable), in order
    double FrameDuration = 0;        // seconds, from the stream's frame rate
    double PictureSeconds = 0;       // the pictures times FrameDuration
    double SoundSeconds = 0;         // the decoded samples over the sample rate
    double SoundStart = 0;           // seconds from the first picture to the first sample
    std::vector<double> ClickOnsets; // seconds from the first picture
    // Per picture in order: the fields shown (3 with a repeated first field) and which first.
    std::vector<int> Fields;
    std::vector<bool> TopFieldFirst;
    std::vector<float> Sound; // the first channel's samples
    int SampleRate = 0;
    // When each subpicture of the first subtitle stream shows and goes, in seconds from the
    // first picture.
    std::vector<std::pair<double, double>> Subpictures;
};

// False with the reason when the file or a decoder cannot be opened.
bool ReadTitle(const std::string& APath, TTitleContents& AContents, std::string& AError);

// The numbers with repeats of the one before taken out: what a converted frame rate shows.
std::vector<int> DistinctNumbers(const std::vector<int>& ANumbers);

} // namespace qm::fixtures
