# The safe file layer's sources, also built into the fuzzing project (fuzz/CMakeLists.txt).
set(kv_safefile_dir ${CMAKE_CURRENT_LIST_DIR})
set(KV_SAFEFILE_SOURCES ${kv_safefile_dir}/Destination.cpp ${kv_safefile_dir}/DestinationCompare.cpp ${kv_safefile_dir}/DestinationRecord.cpp ${kv_safefile_dir}/FileIo.cpp ${kv_safefile_dir}/NativePath.cpp
  ${kv_safefile_dir}/Walk.cpp)
if(WIN32)
  list(APPEND KV_SAFEFILE_SOURCES ${kv_safefile_dir}/FileIo_win32.cpp ${kv_safefile_dir}/Node_win32.cpp)
else()
  list(APPEND KV_SAFEFILE_SOURCES ${kv_safefile_dir}/FileIo_posix.cpp ${kv_safefile_dir}/Node_posix.cpp)
endif()
