// Linked into every program and test of a ThreadSanitizer build (QM_TSAN).
//
// The media libraries and Qt come from the system and are not built with ThreadSanitizer:
// their own threads (codec threads, Qt's thread pool) hand buffers over through atomic
// reference counts and locks it cannot see, so freeing a buffer that one of their threads
// touched looks like a race. Races reported inside those libraries are suppressed; our own
// code is still checked. The same for the test library's own threads, and for the encoders'
// and decoders' own libraries, whose worker threads the media libraries start (the fixture
// writer's HEVC, H.264, VP9 and AV1).
extern "C" const char* __tsan_default_suppressions() {
    return "race:libavutil.so.57\n"
           "race:libavcodec.so.59\n"
           "race:libx265.so\n"
           "race:libx264.so\n"
           "race:libvpx.so\n"
           "race:libaom.so\n"
           "race:libdav1d.so\n"
           "race:libSvtAv1Enc.so\n"
           "race:libQt6Core.so.6\n"
           "race:libQt6Gui.so.6\n"
           // QtTest's watchdog thread waits on a condition variable that the test runner
           // frees when the test ends; both sides are inside the library.
           "race:libQt6Test.so.6\n";
}
