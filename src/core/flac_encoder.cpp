// The FLAC encoder.
#include "core/output_encoder.hpp"

namespace tonemill {

std::unique_ptr<OutputEncoder> make_flac_encoder(const EncoderOptions&) { return nullptr; }

}  // namespace tonemill
