# The payload library's sources, shared with the fuzzing build (fuzz/CMakeLists.txt).
set(kv_pack_dir ${CMAKE_CURRENT_LIST_DIR})
set(KV_PACK_SOURCES
  ${kv_pack_dir}/EntryName.cpp ${kv_pack_dir}/InflateStream.cpp ${kv_pack_dir}/Package.cpp
  ${kv_pack_dir}/PackCommon.cpp ${kv_pack_dir}/PayloadWalk.cpp ${kv_pack_dir}/SignedImage.cpp)
