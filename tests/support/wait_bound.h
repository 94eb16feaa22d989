#pragma once

namespace qvx::test {

// How long a test waits for an event before it gives up, in real milliseconds. A passing wait
// returns as soon as its event comes; the bound only has to outlast a sanitizer build on a machine
// whose every core is busy (the render threads run at the lowest priority and get little then).
inline constexpr int WAIT_MS = 60'000;

}  // namespace qvx::test
