# The shared helpers' sources, also built into the fuzzing project (fuzz/CMakeLists.txt).
set(kv_common_dir ${CMAKE_CURRENT_LIST_DIR})
set(KV_COMMON_SOURCES ${kv_common_dir}/CodePage.cpp ${kv_common_dir}/Random.cpp ${kv_common_dir}/Sha256.cpp
  ${kv_common_dir}/Sha256Compress.cpp ${kv_common_dir}/Status.cpp ${kv_common_dir}/Text.cpp)
if(WIN32)
  list(APPEND KV_COMMON_SOURCES ${kv_common_dir}/SystemLibrary.cpp)
endif()
