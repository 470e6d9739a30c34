// Built with AVX-512 code generation (see CMakeLists.txt). The only unit that includes Eigen, and
// it uses no standard-library template, so nothing compiled here is shared with other units.
#include <Eigen/Core>

#include "embed/packed_kernels.h"

namespace qm::embed {

namespace {

using Eigen::Index;
using Traits = Eigen::internal::gebp_traits<float, float>;
using WeightMapper = Eigen::internal::const_blas_data_mapper<float, Index, Eigen::RowMajor>;
using TransposedMapper = Eigen::internal::const_blas_data_mapper<float, Index, Eigen::ColMajor>;
using InputMapper = Eigen::internal::const_blas_data_mapper<float, Index, Eigen::ColMajor>;
using OutputMapper = Eigen::internal::blas_data_mapper<float, Index, Eigen::ColMajor>;

// In Eigen's terms the product is out^T = W in^T: the weights are the left-hand side, packed in
// panels of Traits::mr outputs, and the input rows are the columns of the right-hand side, packed
// in groups of Traits::nr in the panel mode, whose stride and offset let each worker lay its own
// part of a slab.
using PackWeights =
    Eigen::internal::gemm_pack_lhs<float, Index, WeightMapper, Traits::mr, Traits::LhsProgress,
                                   Traits::LhsPacket4Packing, Eigen::RowMajor>;
using PackTransposedWeights =
    Eigen::internal::gemm_pack_lhs<float, Index, TransposedMapper, Traits::mr, Traits::LhsProgress,
                                   Traits::LhsPacket4Packing, Eigen::ColMajor>;
using PackInput = Eigen::internal::gemm_pack_rhs<float, Index, InputMapper, Traits::nr,
                                                 Eigen::ColMajor, false, true>;
using Kernel = Eigen::internal::gebp_kernel<float, float, Index, OutputMapper, Traits::mr,
                                            Traits::nr, false, false>;

Index index(size_t n) {
  return static_cast<Index>(n);
}

size_t row_group() {
  return Traits::nr;
}

void pack_weight_panels(const float* weight, size_t stride, size_t outputs, size_t depth,
                        float* panels) {
  PackWeights()(panels, WeightMapper(weight, index(stride)), index(depth), index(outputs));
}

void pack_transposed_weight_panels(const float* weight, size_t stride, size_t outputs, size_t depth,
                                   float* panels) {
  PackTransposedWeights()(panels, TransposedMapper(weight, index(stride)), index(depth),
                          index(outputs));
}

void pack_input_panels(const float* in, size_t stride, size_t depth, size_t rows, size_t slab_depth,
                       size_t offset, float* packed) {
  PackInput()(packed, InputMapper(in, index(stride)), index(depth), index(rows), index(slab_depth),
              index(offset));
}

void multiply_panels(const float* panels, const float* packed, size_t, size_t outputs, size_t depth,
                     size_t rows, float* out, size_t stride, float scale) {
  Kernel()(OutputMapper(out, index(stride)), panels, packed, index(outputs), index(depth),
           index(rows), scale);
}

}  // namespace

PackedKernels kernels::avx512() {
  return {.row_group = row_group(),
          .rows_as_they_are = false,
          .pack_weight_panels = pack_weight_panels,
          .pack_transposed_weight_panels = pack_transposed_weight_panels,
          .pack_input_panels = pack_input_panels,
          .multiply_panels = multiply_panels};
}

}  // namespace qm::embed
