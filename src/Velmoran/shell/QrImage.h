// The pairing invitation's QR code as an image: medium error correction, a quiet zone of four modules
// and a whole number of pixels per module, so that the code stays sharp and reads back at any version.
#pragma once

#include <QImage>
#include <optional>
#include <string_view>

namespace qv::app {

// As wide as whole pixels per module allow within `side`, with at least two pixels a module (so a large
// version may be wider); none when the text fits in no QR version.
std::optional<QImage> qrImage(std::string_view text, int side = 260);

}  // namespace qv::app
