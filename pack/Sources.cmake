# The payload library's sources, shared with the fuzzing build (fuzz/CMakeLists.txt).
set(kv_pack_dir ${CMAKE_CURRENT_LIST_DIR})
set(KV_PACK_SOURCES
  ${kv_pack_dir}/CodePage.cpp ${kv_pack_dir}/EntryName.cpp ${kv_pack_dir}/FileIo.cpp ${kv_pack_dir}/InflateStream.cpp
  ${kv_pack_dir}/Package.cpp ${kv_pack_dir}/PackCommon.cpp ${kv_pack_dir}/PackErrors.cpp
  ${kv_pack_dir}/PackWriter.cpp ${kv_pack_dir}/ParallelDeflate.cpp ${kv_pack_dir}/SignedImage.cpp)
if(WIN32)
  list(APPEND KV_PACK_SOURCES ${kv_pack_dir}/Destination_win32.cpp ${kv_pack_dir}/FileIo_win32.cpp)
else()
  list(APPEND KV_PACK_SOURCES ${kv_pack_dir}/Destination_posix.cpp ${kv_pack_dir}/FileIo_posix.cpp)
endif()
