#include "lib/http/coding.h"

#include <brotli/decode.h>
#include <curl/curl.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_d_windowLogMax is stable but listed there in 1.5
#include <zstd.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace quarn::lib::http {

const base::Error ErrUnsupportedCoding = base::NewError("unsupported content coding");
const base::Error ErrUnsupportedTransferCoding = base::NewError("unsupported transfer coding");

namespace {

constexpr size_t kInput = 64 << 10;
// The largest zstd window taken: 2^23 bytes, the 8 MiB RFC 8878 sets for HTTP.
constexpr int kZstdWindowLog = 23;

const base::Error kUnexpectedEOF = base::NewError("unexpected EOF");

// One decoding step over a piece of input, as each library offers it.
class Decoder {
 public:
  enum class Step { kMore, kEnd };  // kEnd: a stream (member, frame) ended
  virtual ~Decoder() = default;
  // Decodes from in into out, advancing both.
  virtual Result<Step> Run(const uint8_t*& in, size_t& in_n, char*& out, size_t& out_n) = 0;
  // Whether another stream may follow an ended one (gzip members, zstd
  // frames); otherwise whatever follows is ignored.
  virtual bool Concatenates() const = 0;
  // Ready for the next stream; false when the library refuses.
  virtual bool Restart() = 0;
  // How many of the n bytes at in are padding to skip after an ended stream.
  virtual size_t Padding(const uint8_t* /*in*/, size_t /*n*/) const { return 0; }
};

// The decoded body over one decoder.
class Decoded final : public Body {
 public:
  Decoded(std::shared_ptr<Body> raw, std::unique_ptr<Decoder> dec, base::Error start_err)
      : raw_(std::move(raw)), dec_(std::move(dec)), in_(kInput), err_(std::move(start_err)) {}

  Result<size_t> Read(char* out, size_t n) override {
    if (err_) return Fail(err_);
    if (n == 0 || done_) return size_t{0};
    char* next_out = out;
    size_t room = n;
    for (;;) {
      if (avail_ == 0) {
        auto got = raw_->Read(reinterpret_cast<char*>(in_.data()), in_.size());
        if (!got) return Fail(got.error());
        if (*got == 0) {
          // The end of the raw body: clean between streams only. A decoder
          // may still hold output, or tell the stream's end, without input.
          if (in_stream_ && room > 0) {
            const uint8_t* none = in_.data();
            size_t zero = 0;
            auto step = dec_->Run(none, zero, next_out, room);
            if (!step) return fail(step.error());
            if (*step == Decoder::Step::kEnd) in_stream_ = false;
            if (room < n) return size_t{n - room};
          }
          if (in_stream_) return fail(kUnexpectedEOF);
          done_ = true;
          return size_t{n - room};
        }
        next_in_ = in_.data();
        avail_ = *got;
      }
      if (!in_stream_ && ended_) {
        const size_t pad = dec_->Padding(next_in_, avail_);
        next_in_ += pad;
        avail_ -= pad;
        if (avail_ == 0) continue;
      }
      in_stream_ = true;
      auto step = dec_->Run(next_in_, avail_, next_out, room);
      if (!step) return fail(step.error());
      if (*step == Decoder::Step::kEnd) {
        in_stream_ = false;
        ended_ = true;
        if (!dec_->Concatenates()) {
          done_ = true;
          return size_t{n - room};
        }
        if (!dec_->Restart()) return fail(base::NewError("http: cannot restart the decoder"));
      }
      if (room < n) return size_t{n - room};
    }
  }

  void Close() override { raw_->Close(); }

 private:
  Result<size_t> fail(base::Error e) {
    err_ = e;
    return Fail(std::move(e));
  }

  std::shared_ptr<Body> raw_;
  std::unique_ptr<Decoder> dec_;
  std::vector<uint8_t> in_;
  const uint8_t* next_in_ = nullptr;
  size_t avail_ = 0;
  bool in_stream_ = false;  // bytes of a stream taken, its end not reached
  bool ended_ = false;      // a stream has ended
  bool done_ = false;
  base::Error err_;
};

// gzip and deflate through zlib.
class Zlib final : public Decoder {
 public:
  enum class Format { kGzip, kDeflate };
  explicit Zlib(Format f) : format_(f) {}
  ~Zlib() override {
    if (started_) inflateEnd(&z_);
  }

  Result<Step> Run(const uint8_t*& in, size_t& in_n, char*& out, size_t& out_n) override {
    if (!started_) {
      int bits = 15 + 16;  // gzip framing only
      if (format_ == Format::kDeflate) {
        // "deflate" is the zlib format; a bare deflate stream, which some
        // servers send instead, has no zlib header (RFC 1950: method 8 and
        // the first two bytes a multiple of 31). The two bytes are kept
        // until both have come.
        while (head_n_ < 2 && in_n > 0) {
          head_[head_n_++] = *in++;
          in_n--;
        }
        if (head_n_ < 2) return Step::kMore;
        const bool zlib = (head_[0] & 0x0f) == 8 && ((head_[0] << 8) | head_[1]) % 31 == 0;
        bits = zlib ? 15 : -15;
      }
      if (inflateInit2(&z_, bits) != Z_OK) return Fail(base::NewError("flate: cannot start"));
      started_ = true;
    }
    if (head_pos_ < head_n_) {
      // The kept header bytes go first.
      const uint8_t* h = head_ + head_pos_;
      size_t hn = head_n_ - head_pos_;
      auto step = inflateSome(h, hn, out, out_n);
      head_pos_ = head_n_ - hn;
      if (!step || *step == Step::kEnd || head_pos_ < head_n_) return step;
    }
    return inflateSome(in, in_n, out, out_n);
  }
  bool Concatenates() const override { return format_ == Format::kGzip; }
  bool Restart() override { return inflateReset(&z_) == Z_OK; }
  // Zero bytes after a gzip member are padding (tape blocks, fixed-size
  // writers), which gunzip and browsers read past.
  size_t Padding(const uint8_t* in, size_t n) const override {
    if (format_ != Format::kGzip) return 0;
    size_t k = 0;
    while (k < n && in[k] == 0) k++;
    return k;
  }

 private:
  Result<Step> inflateSome(const uint8_t*& in, size_t& in_n, char*& out, size_t& out_n) {
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = static_cast<uInt>(std::min<size_t>(in_n, 1u << 30));
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = static_cast<uInt>(std::min<size_t>(out_n, 1u << 30));
    const uInt in_before = z_.avail_in, out_before = z_.avail_out;
    int rc = inflate(&z_, Z_NO_FLUSH);
    in += in_before - z_.avail_in;
    in_n -= in_before - z_.avail_in;
    out += out_before - z_.avail_out;
    out_n -= out_before - z_.avail_out;
    if (rc == Z_STREAM_END) return Step::kEnd;
    if (rc == Z_DATA_ERROR) return Fail(dataError());
    if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(base::Errorf("gzip: inflate failed (%d)", rc));
    return Step::kMore;
  }

  // zlib's message in the words of the other gzip readers callers know.
  base::Error dataError() const {
    std::string_view msg = z_.msg ? z_.msg : "";
    if (format_ == Format::kGzip) {
      if (msg == "incorrect header check" || msg == "unknown compression method" ||
          msg == "unknown header flags set")
        return base::NewError("gzip: invalid header");
      if (msg == "incorrect data check" || msg == "incorrect length check")
        return base::NewError("gzip: invalid checksum");
    }
    return base::Errorf("flate: corrupt input (%s)", msg);
  }

  Format format_;
  z_stream z_{};
  bool started_ = false;
  uint8_t head_[2] = {};
  size_t head_n_ = 0, head_pos_ = 0;
};

class Brotli final : public Decoder {
 public:
  Brotli() : s_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~Brotli() override {
    if (s_) BrotliDecoderDestroyInstance(s_);
  }
  bool ok() const { return s_ != nullptr; }

  Result<Step> Run(const uint8_t*& in, size_t& in_n, char*& out, size_t& out_n) override {
    auto* o = reinterpret_cast<uint8_t*>(out);
    BrotliDecoderResult r = BrotliDecoderDecompressStream(s_, &in_n, &in, &out_n, &o, nullptr);
    out = reinterpret_cast<char*>(o);
    if (r == BROTLI_DECODER_RESULT_SUCCESS) return Step::kEnd;
    if (r == BROTLI_DECODER_RESULT_ERROR)
      return Fail(base::Errorf("br: corrupt input (%s)",
                               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(s_))));
    return Step::kMore;
  }
  bool Concatenates() const override { return false; }
  bool Restart() override { return false; }

 private:
  BrotliDecoderState* s_;
};

class Zstd final : public Decoder {
 public:
  Zstd() : d_(ZSTD_createDCtx()) {
    if (d_ && ZSTD_isError(ZSTD_DCtx_setParameter(d_, ZSTD_d_windowLogMax, kZstdWindowLog))) {
      ZSTD_freeDCtx(d_);
      d_ = nullptr;
    }
  }
  ~Zstd() override { ZSTD_freeDCtx(d_); }
  bool ok() const { return d_ != nullptr; }

  Result<Step> Run(const uint8_t*& in, size_t& in_n, char*& out, size_t& out_n) override {
    ZSTD_inBuffer ib{in, in_n, 0};
    ZSTD_outBuffer ob{out, out_n, 0};
    size_t rc = ZSTD_decompressStream(d_, &ob, &ib);
    in += ib.pos;
    in_n -= ib.pos;
    out += ob.pos;
    out_n -= ob.pos;
    if (ZSTD_isError(rc))
      return Fail(base::Errorf("zstd: corrupt input (%s)", ZSTD_getErrorName(rc)));
    return rc == 0 ? Step::kEnd : Step::kMore;
  }
  bool Concatenates() const override { return true; }
  bool Restart() override { return true; }  // the next frame starts by itself

 private:
  ZSTD_DCtx* d_;
};

// A body whose every Read fails with err.
class Failing final : public Body {
 public:
  Failing(std::shared_ptr<Body> raw, base::Error err)
      : raw_(std::move(raw)), err_(std::move(err)) {}
  Result<size_t> Read(char*, size_t) override { return Fail(err_); }
  void Close() override { raw_->Close(); }

 private:
  std::shared_ptr<Body> raw_;
  base::Error err_;
};

std::string normalCoding(std::string_view c) {
  std::string s = base::ToLower(base::TrimSpace(c));
  if (s == "x-gzip") return "gzip";
  return s;
}

// The codings the header lists, in the order they were applied, without
// the one named skip.
std::vector<std::string> codings(std::string_view header, std::string_view skip = "identity") {
  std::vector<std::string> out;
  for (std::string_view part : base::Split(header, ",")) {
    std::string c = normalCoding(part);
    if (!c.empty() && c != "identity" && c != skip) out.push_back(std::move(c));
  }
  return out;
}

bool known(const std::string& c) {
  return c == "gzip" || c == "deflate" || c == "br" || c == "zstd";
}

std::shared_ptr<Body> decodeOne(const std::string& coding, std::shared_ptr<Body> raw) {
  base::Error start;
  std::unique_ptr<Decoder> dec;
  if (coding == "gzip") {
    dec = std::make_unique<Zlib>(Zlib::Format::kGzip);
  } else if (coding == "deflate") {
    dec = std::make_unique<Zlib>(Zlib::Format::kDeflate);
  } else if (coding == "br") {
    auto b = std::make_unique<Brotli>();
    if (!b->ok()) start = base::NewError("br: cannot start the decoder");
    dec = std::move(b);
  } else {
    auto z = std::make_unique<Zstd>();
    if (!z->ok()) start = base::NewError("zstd: cannot start the decoder");
    dec = std::move(z);
  }
  return std::make_shared<Decoded>(std::move(raw), std::move(dec), std::move(start));
}

// raw with the codings of list undone, or failing with unsupported and the
// first coding not known.
std::shared_ptr<Body> decodeList(const std::vector<std::string>& list, std::shared_ptr<Body> raw,
                                 const base::Error& unsupported) {
  for (const std::string& c : list) {
    if (!known(c))
      return std::make_shared<Failing>(std::move(raw), base::Errorf("%w %q", unsupported, c));
  }
  // The last coding applied is the first undone.
  for (auto it = list.rbegin(); it != list.rend(); ++it) raw = decodeOne(*it, std::move(raw));
  return raw;
}

}  // namespace

std::shared_ptr<Body> DecodedBody(std::string_view content_encoding, std::shared_ptr<Body> raw) {
  return decodeList(codings(content_encoding), std::move(raw), ErrUnsupportedCoding);
}

std::shared_ptr<Body> TransferDecodedBody(std::string_view transfer_encoding,
                                          std::shared_ptr<Body> raw) {
  return decodeList(codings(transfer_encoding, "chunked"), std::move(raw),
                    ErrUnsupportedTransferCoding);
}

std::shared_ptr<Body> GzipBody(std::shared_ptr<Body> raw) {
  return DecodedBody("gzip", std::move(raw));
}

bool CanDecode(std::string_view content_encoding) {
  for (const std::string& c : codings(content_encoding))
    if (!known(c)) return false;
  return true;
}

std::string AcceptEncoding(long curl_features) {
  std::vector<std::string> out;
  if (curl_features & CURL_VERSION_LIBZ) {
    out.push_back("gzip");
    out.push_back("deflate");
  }
  if (curl_features & CURL_VERSION_BROTLI) out.push_back("br");
  if (curl_features & CURL_VERSION_ZSTD) out.push_back("zstd");
  return base::Join(out, ", ");
}

}  // namespace quarn::lib::http
