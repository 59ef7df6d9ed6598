#include "platform/png_pieces.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "platform/at_once.h"

namespace pallix::platform {

namespace {

// Rows per piece at the least, and pieces at most: a whole screen deflates
// on several threads at once, a small image in one piece.
constexpr int kRowsPerPiece = 128;
constexpr int kMostPieces = 8;

int pieceCount(int height) { return std::clamp(height / kRowsPerPiece, 1, kMostPieces); }

// The first row of piece k of `count` (k == count: the end).
int pieceStart(int height, int count, int k) { return int(int64_t(height) * k / count); }

uint32_t bigEndian(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}

void appendBigEndian(std::string& out, uint32_t v) {
  const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(bytes, 4);
}

void appendChunk(std::string& out, const char type[4], std::string_view data) {
  appendBigEndian(out, uint32_t(data.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  appendBigEndian(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(out.data() + start),
                                      uInt(out.size() - start))));
}

const std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
// 8 bits, RGBA, deflate, the adaptive filters, no interlace.
const std::string_view kForm("\x08\x06\x00\x00\x00", 5);
// The zlib header: deflate with a 32 KB window, the fastest level.
const std::string_view kZlibHeader("\x78\x01", 2);

// ---- writing ----

struct Piece {
  std::string deflated;  // raw deflate; the last piece ends the stream
  uLong adler = 1;       // of the filtered rows
  uLong length = 0;      // of the filtered rows
  bool ok = false;
};

// Rows are filtered by their left neighbour ("sub"), which flat interface
// colours turn into runs of zeros, and deflated fast.
Piece deflateRows(const Image& image, int first, int last, bool final) {
  const size_t row = size_t(image.width) * 4;
  std::string raw((row + 1) * size_t(last - first), '\0');
  for (int y = first; y < last; ++y) {
    char* out = raw.data() + (row + 1) * size_t(y - first);
    const uint8_t* in = image.rgba.data() + row * size_t(y);
    out[0] = 1;  // the sub filter
    std::memcpy(out + 1, in, 4);
    for (size_t i = 4; i < row; ++i) out[1 + i] = char(in[i] - in[i - 4]);
  }
  Piece piece;
  piece.length = uLong(raw.size());
  piece.adler = adler32(1, reinterpret_cast<const Bytef*>(raw.data()), uInt(raw.size()));
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) return piece;
  // Room for the flush marker that ends a piece in the middle.
  piece.deflated.resize(deflateBound(&z, uLong(raw.size())) + 16);
  z.next_in = reinterpret_cast<Bytef*>(raw.data());
  z.avail_in = uInt(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(piece.deflated.data());
  z.avail_out = uInt(piece.deflated.size());
  const int status = deflate(&z, final ? Z_FINISH : Z_FULL_FLUSH);
  piece.deflated.resize(z.total_out);
  deflateEnd(&z);
  piece.ok = final ? status == Z_STREAM_END : status == Z_OK && z.avail_in == 0 && z.avail_out > 0;
  return piece;
}

// ---- reading ----

// The chunks of a PNG file: IHDR's data and every IDAT's data, in order;
// none when the file is cut short or a check sum fails.
struct Chunks {
  std::string_view header;
  std::vector<std::string_view> data;
};

std::optional<Chunks> chunksOf(std::string_view png) {
  if (png.substr(0, kSignature.size()) != kSignature) return std::nullopt;
  Chunks chunks;
  for (size_t at = kSignature.size(); at < png.size();) {
    if (png.size() - at < 12) return std::nullopt;
    const size_t length = bigEndian(png.data() + at);
    if (length > png.size() - at - 12) return std::nullopt;
    const std::string_view typed = png.substr(at + 4, 4 + length);
    const uint32_t crc =
        uint32_t(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), uInt(typed.size())));
    if (crc != bigEndian(png.data() + at + 8 + length)) return std::nullopt;
    const std::string_view type = typed.substr(0, 4), data = typed.substr(4);
    if (type == "IHDR") chunks.header = data;
    if (type == "IDAT") chunks.data.push_back(data);
    if (type == "IEND") return chunks;
    at += 12 + length;
  }
  return std::nullopt;
}

// Inflates one piece (raw deflate) into exactly `out`: the whole piece and
// nothing more, ending the stream only when it is the last.
bool inflatePiece(std::string_view piece, uint8_t* out, size_t size, bool last) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  z.avail_in = uInt(piece.size());
  z.next_out = out;
  z.avail_out = uInt(size);
  int status = inflate(&z, Z_SYNC_FLUSH);
  if (status == Z_OK && z.avail_out == 0 && z.avail_in > 0) {
    // The full output may leave the flush marker or the end unread: they
    // must come without a byte more.
    Bytef spare = 0;
    z.next_out = &spare;
    z.avail_out = 1;
    status = inflate(&z, Z_SYNC_FLUSH);
    if (z.avail_out == 0) status = Z_DATA_ERROR;
  }
  const bool ended = status == Z_STREAM_END;
  const bool whole = z.avail_in == 0 && z.total_out == size && (ended || status == Z_OK);
  inflateEnd(&z);
  return whole && ended == last;
}

// Undoes the "sub" filter of rows (filter type byte first) into RGBA rows;
// false when a row has another filter.
bool unfilterRows(const uint8_t* raw, int rows, size_t row, uint8_t* rgba) {
  for (int y = 0; y < rows; ++y, raw += row + 1, rgba += row) {
    if (raw[0] > 1) return false;
    std::memcpy(rgba, raw + 1, row);
    if (raw[0] == 1)
      for (size_t i = 4; i < row; ++i) rgba[i] = uint8_t(rgba[i] + rgba[i - 4]);
  }
  return true;
}

}  // namespace

std::string piecewisePng(const Image& image) {
  const int count = pieceCount(image.height);
  std::vector<Piece> pieces(static_cast<size_t>(count));
  atOnce(size_t(count), [&](size_t piece) {
    const int k = int(piece);
    pieces[piece] = deflateRows(image, pieceStart(image.height, count, k),
                                pieceStart(image.height, count, k + 1), k == count - 1);
  });
  std::string header;
  appendBigEndian(header, uint32_t(image.width));
  appendBigEndian(header, uint32_t(image.height));
  header += kForm;
  std::string png(kSignature);
  appendChunk(png, "IHDR", header);
  uLong adler = 1;
  for (int k = 0; k < count; ++k) {
    Piece& piece = pieces[size_t(k)];
    if (!piece.ok) return {};
    adler = adler32_combine(adler, piece.adler, z_off_t(piece.length));
    if (k == 0) piece.deflated.insert(0, kZlibHeader);
    if (k == count - 1) appendBigEndian(piece.deflated, uint32_t(adler));
    appendChunk(png, "IDAT", piece.deflated);
  }
  appendChunk(png, "IEND", "");
  return png;
}

std::optional<Image> readPiecewisePng(std::string_view png) {
  const std::optional<Chunks> chunks = chunksOf(png);
  if (!chunks || chunks->header.size() != 13 || chunks->header.substr(8) != kForm)
    return std::nullopt;
  const uint32_t width = bigEndian(chunks->header.data()),
                 height = bigEndian(chunks->header.data() + 4);
  // Larger than any screen: left to the other reader.
  if (width == 0 || height == 0 || width > (1u << 14) || height > (1u << 14) ||
      uint64_t(width) * height > (uint64_t(1) << 26))
    return std::nullopt;
  const int count = pieceCount(int(height));
  if (chunks->data.size() != size_t(count)) return std::nullopt;
  std::vector<std::string_view> pieces = chunks->data;
  if (pieces.front().substr(0, 2) != kZlibHeader || pieces.back().size() < 4) return std::nullopt;
  const uint32_t want_adler = bigEndian(pieces.back().data() + pieces.back().size() - 4);
  pieces.front().remove_prefix(2);
  pieces.back().remove_suffix(4);

  Image image{int(width), int(height), {}};
  const size_t row = size_t(width) * 4;
  image.rgba.resize(row * height);
  const auto raw = std::make_unique_for_overwrite<uint8_t[]>((row + 1) * height);
  std::vector<char> good(size_t(count), 0);
  std::vector<uLong> adlers(size_t(count), 1);
  atOnce(size_t(count), [&](size_t piece) {
    const int k = int(piece);
    const int first = pieceStart(int(height), count, k),
              rows = pieceStart(int(height), count, k + 1) - first;
    uint8_t* filtered = raw.get() + (row + 1) * size_t(first);
    const size_t size = (row + 1) * size_t(rows);
    if (!inflatePiece(pieces[size_t(k)], filtered, size, k == count - 1)) return;
    adlers[size_t(k)] = adler32(1, filtered, uInt(size));
    good[size_t(k)] = unfilterRows(filtered, rows, row, image.rgba.data() + row * size_t(first));
  });
  uLong adler = 1;
  for (int k = 0; k < count; ++k) {
    if (!good[size_t(k)]) return std::nullopt;
    const size_t rows =
        size_t(pieceStart(int(height), count, k + 1) - pieceStart(int(height), count, k));
    adler = adler32_combine(adler, adlers[size_t(k)], z_off_t((row + 1) * rows));
  }
  if (adler != want_adler) return std::nullopt;
  return image;
}

}  // namespace pallix::platform
