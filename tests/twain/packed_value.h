#pragma once

namespace qvx::twain::testing {

// A field of a TWAIN structure by value. The structures are packed to 2 bytes, so a 4-byte field
// may sit at any even address, and the test macros take their arguments by reference: passing
// the field through here copies it first.
template <class T>
T value(T field) {
    return field;
}

}  // namespace qvx::twain::testing
