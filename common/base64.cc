/*
 * Encodes and decodes standard padded Base64 through OpenSSL's block functions. Decoding first
 * checks the text's length, padding and alphabet itself, because the block decoder is lenient, and
 * then trims the zero bytes that padding adds.
 */
#include "common/base64.h"

#include <openssl/evp.h>

namespace pallix {

std::string base64Encode(std::string_view bytes) {
  // Four characters for each started group of three bytes: 5 bytes give 4*((5+2)/3) = 8.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  // Shrinks the string to the count the encoder reports.
  out.resize(static_cast<size_t>(n));
  return out;
}

namespace {
bool base64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}
}  // namespace

Result<std::string> base64Decode(std::string_view text) {
  const Error bad("the text is not Base64");
  if (text.size() % 4 != 0) return bad;
  // EVP_DecodeBlock skips white space and accepts padding anywhere, so the
  // shape is checked here first.
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  for (size_t i = 0; i + pad < text.size(); ++i) {
    if (!base64Char(text[i])) return bad;
  }
  // Three bytes per four characters: "Zg==" gets 3, the decoder answers 3, and 3 - 2 padding
  // leaves the single byte.
  std::string out(3 * (text.size() / 4), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return bad;
  out.resize(static_cast<size_t>(n) - pad);  // the block decoder counts padding as zero bytes
  return out;
}

}  // namespace pallix
