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
    // When a picture whose centre is bright follows one whose centre is dark (a flash), in
    // seconds from the first picture.
    std::vector<double> FlashOnsets;
    // Per picture in order: the fields shown (3 with a repeated first field) and which first.
    std::vector<int> Fields;
    std::vector<bool> TopFieldFirst;
    // Per picture in order: the numbers its first and its second shown field carry, each field
    // read as a picture of its own (-1: unreadable).
    std::vector<std::pair<int, int>> FieldNumbers;
    std::vector<float> Sound; // the first channel's samples
    int SampleRate = 0;
    // When each subpicture of the first subtitle stream shows and goes, in seconds from the
    // first picture.
    std::vector<std::pair<double, double>> Subpictures;
};

// False with the reason when the file or a decoder cannot be opened.
bool ReadTitle(const std::string& APath, TTitleContents& AContents, std::string& AError);

// One decoded picture of a title, as a player's decoder gives it, and the colours its stream
// states (the MPEG-2 sequence display extension; 2 = unspecified when it states none).
struct TTitlePicture {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Y, Cb, Cr; // 4:2:0 planes, without padding
    int Primaries = 2, Transfer = 2, Matrix = 2;
    int Y8(int AX, int AY) const { return Y[size_t(AY) * size_t(Width) + size_t(AX)]; }
    int Cb8(int AX, int AY) const {
        return Cb[size_t(AY / 2) * size_t(Width / 2) + size_t(AX / 2)];
    }
    int Cr8(int AX, int AY) const {
        return Cr[size_t(AY / 2) * size_t(Width / 2) + size_t(AX / 2)];
    }
};
// Picture AIndex (in presentation order) of the file's video; false with the reason.
bool ReadTitlePicture(const std::string& APath, int AIndex, TTitlePicture& APicture,
                      std::string& AError);

// The numbers with repeats of the one before taken out: what a converted frame rate shows.
std::vector<int> DistinctNumbers(const std::vector<int>& ANumbers);

} // namespace qm::fixtures
