#!/bin/sh
# A library of kernels built for AVX-512 or AVX2 may offer the linker only its entry points,
# Eigen's code (which no other file includes) and the exception tables' pointer to the personality
# routine (data). Any other inline function or template instantiation defined there, the linker
# could keep in place of the same one built for every processor, which would then fail on
# processors without those instructions.
set -eu
lib=$1
foreign=$(nm --defined-only -P "$lib" |
  awk '$2 ~ /^[A-Z]$/ { print $1 }' |
  grep -Ev '^_ZN2qm5embed7kernels|^_Z(N|NK|Z|ZN|ZNK|GVN|TIN|TSN|TVN)5Eigen|^DW\.ref\.__gxx_personality_v0$' ||
  true)
if [ -n "$foreign" ]; then
  echo "defined for the linker in $lib beside the entry points and Eigen:"
  echo "$foreign" | c++filt
  exit 1
fi
