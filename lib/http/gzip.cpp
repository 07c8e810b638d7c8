/*
 * Inflates a gzip body on demand, driving zlib from Read. Compressed bytes wait in in_ between
 * calls, with z_ keeping the place in them, while the output goes into the caller's buffer. A
 * decoding error is kept in err_ and the end in done_, so later reads repeat the same outcome.
 */
#include "lib/http/gzip.h"

#include <zlib.h>

#include <string_view>
#include <vector>

#include "lib/base/format.h"

namespace quarn::lib::http {
namespace {

constexpr size_t kInput = 64 << 10;

const base::Error kUnexpectedEOF = base::NewError("unexpected EOF");

class Gzip final : public Body {
 public:
  explicit Gzip(std::shared_ptr<Body> raw) : raw_(std::move(raw)), in_(kInput) {
    ok_ = inflateInit2(&z_, 15 + 16) == Z_OK;  // gzip framing only
  }
  ~Gzip() override {
    if (ok_) inflateEnd(&z_);
  }

  Result<size_t> Read(char* out, size_t n) override {
    if (!ok_) return Fail(base::NewError("gzip: cannot start the decoder"));
    if (err_) return Fail(err_);
    if (n == 0 || done_) return size_t{0};
    z_.next_out = reinterpret_cast<Bytef*>(out);
    // avail_out is a 32-bit count, so a larger n is cut to 1 GiB and the caller gets a short read.
    z_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    const uInt room = z_.avail_out;
    for (;;) {
      if (z_.avail_in == 0) {
        auto got = raw_->Read(reinterpret_cast<char*>(in_.data()), in_.size());
        if (!got) return Fail(got.error());
        if (*got == 0) {
          // The end of the raw body: clean between members only.
          if (in_member_) return fail(kUnexpectedEOF);
          // Nothing has been written when this is reached, since a round with output returns
          // below; the count is 0, which readers take as the end.
          done_ = true;
          return size_t{room - z_.avail_out};
        }
        z_.next_in = in_.data();
        z_.avail_in = static_cast<uInt>(*got);
      }
      // Set before inflating, so that a body ending after even one byte of a member counts as cut
      // short.
      in_member_ = true;
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        // A member ends; another may follow in the same body.
        in_member_ = false;
        // The reset leaves next_in and avail_in alone, so bytes already read past the member's end
        // start the next one.
        if (inflateReset(&z_) != Z_OK) return fail(base::NewError("gzip: cannot reset"));
      } else if (rc == Z_DATA_ERROR) {
        return fail(dataError());
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return fail(base::Errorf("gzip: inflate failed (%d)", rc));
      }
      // A round may take only header bytes and give no output; returning 0 then would look like
      // the end, so the loop goes on.
      if (z_.avail_out < room) return size_t{room - z_.avail_out};
    }
  }

  void Close() override { raw_->Close(); }

 private:
  Result<size_t> fail(base::Error e) {
    err_ = e;
    return Fail(std::move(e));
  }

  // zlib's message in the words of the other gzip readers callers know.
  base::Error dataError() const {
    std::string_view msg = z_.msg ? z_.msg : "";
    if (msg == "incorrect header check" || msg == "unknown compression method" ||
        msg == "unknown header flags set")
      return base::NewError("gzip: invalid header");
    if (msg == "incorrect data check" || msg == "incorrect length check")
      return base::NewError("gzip: invalid checksum");
    return base::Errorf("flate: corrupt input (%s)", msg);
  }

  std::shared_ptr<Body> raw_;
  std::vector<Bytef> in_;
  z_stream z_{};
  bool ok_ = false;
  bool in_member_ = false;  // bytes of a member taken, its end not reached
  bool done_ = false;
  base::Error err_;
};

}  // namespace

std::shared_ptr<Body> GzipBody(std::shared_ptr<Body> raw) {
  return std::make_shared<Gzip>(std::move(raw));
}

}  // namespace quarn::lib::http
