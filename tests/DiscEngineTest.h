// Engine tests that also author discs: skipped where the disc tools are missing, with a
// settings folder of their own so that the batch reads no user's settings.
#pragma once

#include <cstdlib>

#include "DiscTestSupport.h"
#include "EngineTest.h"

namespace qm::test {

class TDiscEngineTest : public TEngineTest {
protected:
    void SetUp() override {
        if (DiscToolsMissing())
            GTEST_SKIP() << "dvdauthor, spumux or lsdvd is not installed (scripts/install-deps.sh "
                            "installs them)";
        TEngineTest::SetUp();
        ::setenv("XDG_CONFIG_HOME", (Dir / "config").c_str(), 1);
    }
};

} // namespace qm::test
