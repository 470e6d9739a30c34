#include "embed/safetensors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

namespace qm::embed {

namespace {

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// The text of a read that met the end of the file before it had all its bytes.
constexpr const char* kEndOfFile = "failed to fill whole buffer";

// Reads exactly `len` bytes at `offset`; the error text of a short or failed read.
Result<void, std::string> read_exact(int fd, uint64_t offset, void* buf, size_t len) {
  auto* p = static_cast<char*>(buf);
  while (len > 0) {
    ssize_t got = ::pread(fd, p, len, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return make_err(os_error(errno));
    }
    if (got == 0) return make_err(std::string(kEndOfFile));
    p += got;
    len -= static_cast<size_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return {};
}

std::string shape_text(const std::vector<uint64_t>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

// The exponent of a float32 is all ones exactly for the infinities and the NaNs.
constexpr uint32_t kExponentBits = 0x7F800000u;

uint64_t le64(const unsigned char* b) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

}  // namespace

ModelFile::ModelFile(ModelFile&& o) noexcept
    : fd(o.fd), data_start(o.data_start), tensors(std::move(o.tensors)) {
  o.fd = -1;
}
ModelFile& ModelFile::operator=(ModelFile&& o) noexcept {
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    fd = o.fd;
    o.fd = -1;
    data_start = o.data_start;
    tensors = std::move(o.tensors);
  }
  return *this;
}
ModelFile::~ModelFile() {
  if (fd >= 0) ::close(fd);
}

Result<ModelFile, std::string> open_model_file(const std::filesystem::path& path) {
  ModelFile f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return make_err("cannot open the model file: " + os_error(errno));
  unsigned char len_bytes[8];
  if (auto r = read_exact(f.fd, 0, len_bytes, 8); !r)
    return make_err("the model file is not readable: " + r.error());
  const uint64_t n = le64(len_bytes);
  if (n < 1 || n > kMaxHeaderBytes)
    return make_err(std::string("the model file has no valid header"));
  std::string header(static_cast<size_t>(n), '\0');
  if (auto r = read_exact(f.fd, 8, header.data(), header.size()); !r)
    return make_err("the model file is cut short: " + r.error());
  // nlohmann's parser allows exactly space, tab, line feed and carriage return around the value,
  // but takes a NUL byte for the end of its input; JSON holds no raw NUL anywhere.
  nlohmann::json doc = nlohmann::json::parse(header, nullptr, false);
  if (header.find('\0') != std::string::npos || doc.is_discarded() || !doc.is_object())
    return make_err(std::string("the model file header is not valid"));
  f.data_start = 8 + n;
  // The object's keys iterate in ascending byte order, which decides the faulty entry reported.
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.key() == "__metadata__") continue;
    const nlohmann::json& v = it.value();
    if (!v.is_object()) continue;
    auto dtype = v.find("dtype");
    if (dtype == v.end() || !dtype->is_string() || dtype->get<std::string>() != "F32") continue;
    auto shape = v.find("shape");
    if (shape == v.end() || !shape->is_array())
      return make_err(std::string("a tensor has no shape"));
    auto offsets = v.find("data_offsets");
    if (offsets == v.end() || !offsets->is_array())
      return make_err(std::string("a tensor has no data"));
    if (offsets->size() < 2 || !(*offsets)[0].is_number_unsigned() ||
        !(*offsets)[1].is_number_unsigned())
      return make_err(std::string("bad offset"));
    TensorEntry e;
    for (const nlohmann::json& d : *shape)
      e.shape.push_back(d.is_number_unsigned() ? d.get<uint64_t>() : 0);
    e.start = (*offsets)[0].get<uint64_t>();
    e.end = (*offsets)[1].get<uint64_t>();
    f.tensors.emplace(it.key(), std::move(e));
  }
  return f;
}

Result<std::vector<float>, std::string> read_tensor(const ModelFile& file, const std::string& name,
                                                    const std::vector<uint64_t>& shape) {
  auto it = file.tensors.find(name);
  if (it == file.tensors.end()) return make_err("the model file lacks `" + name + "`");
  const TensorEntry& e = it->second;
  if (e.shape != shape)
    return make_err("`" + name + "` has shape " + shape_text(e.shape) + ", expected " +
                    shape_text(shape));
  // The expected shapes are the encoder's own, so their product cannot overflow; the recorded
  // range is checked against it before anything is allocated or read.
  uint64_t count = 1;
  for (uint64_t d : shape) count *= d;
  if (e.end < e.start || e.end - e.start != 4 * count)
    return make_err("`" + name + "` has the wrong size");
  if (e.start > UINT64_MAX - file.data_start)
    return make_err("the model file is cut short: " + std::string(kEndOfFile));
  std::vector<unsigned char> bytes(static_cast<size_t>(4 * count));
  if (auto r = read_exact(file.fd, file.data_start + e.start, bytes.data(), bytes.size()); !r)
    return make_err("the model file is cut short: " + r.error());
  std::vector<float> out(static_cast<size_t>(count));
  // A NaN or an infinity would run through every product and make each vector NaN, and a NaN
  // vector matches every query; such weights are refused here, while the floats are converted.
  bool finite = true;
  for (size_t i = 0; i < out.size(); ++i) {
    uint32_t u = uint32_t{bytes[4 * i]} | uint32_t{bytes[4 * i + 1]} << 8 |
                 uint32_t{bytes[4 * i + 2]} << 16 | uint32_t{bytes[4 * i + 3]} << 24;
    finite &= (u & kExponentBits) != kExponentBits;
    std::memcpy(&out[i], &u, 4);
  }
  if (!finite) return make_err("`" + name + "` holds values that are not finite numbers");
  return out;
}

Result<LayerNormWeights, std::string> read_layer_norm(const ModelFile& file,
                                                      const std::string& prefix, size_t size) {
  LayerNormWeights w;
  QM_TRY_ASSIGN(w.weight, read_tensor(file, prefix + ".weight", {size}));
  QM_TRY_ASSIGN(w.bias, read_tensor(file, prefix + ".bias", {size}));
  return w;
}

Result<LinearWeights, std::string> read_linear(const ModelFile& file, const std::string& prefix,
                                               size_t outputs, size_t inputs) {
  LinearWeights w;
  w.outputs = outputs;
  w.inputs = inputs;
  QM_TRY_ASSIGN(w.weight, read_tensor(file, prefix + ".weight", {outputs, inputs}));
  QM_TRY_ASSIGN(w.bias, read_tensor(file, prefix + ".bias", {outputs}));
  return w;
}

}  // namespace qm::embed
