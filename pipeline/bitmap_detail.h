#pragma once

// Internals of the bitmap layer that tests reach. Not for use outside pipeline/ and its tests.

namespace qvx::pipeline::detail {

// Whether rotation uses its AVX2 path where the processor has one (the default). Tests turn it
// off to compare both paths; set it only while no rotation runs.
void set_rotation_vectors(bool enabled);
bool rotation_vectors_available();

}  // namespace qvx::pipeline::detail
