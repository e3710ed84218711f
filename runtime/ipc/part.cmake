# Programs of the runtime's cross-process part: the stand-ins for the outside disk
# drivers, and the helper program and plug-in that the part's tests start by name.
set(IPC_DIR ${CMAKE_CURRENT_SOURCE_DIR}/ipc)

add_executable(svc.spidisk.srv ${IPC_DIR}/programs/SpiDiskMain.cpp)
target_link_libraries(svc.spidisk.srv PRIVATE qruntime)
add_executable(svc.sbp2disk.srv ${IPC_DIR}/programs/Sbp2DiskMain.cpp)
target_link_libraries(svc.sbp2disk.srv PRIVATE qruntime)

add_executable(ipc_test_peer ${IPC_DIR}/tests/helpers/TestPeerMain.cpp ${IPC_DIR}/tests/helpers/FileDisk.cpp)
target_link_libraries(ipc_test_peer PRIVATE qruntime)
add_library(ipc_test_plugin SHARED ${IPC_DIR}/tests/helpers/TestPlugin.cpp)

# The test program is made after this file is read: hook it up at the end of the folder.
function(ipc_hook_tests)
  if(TARGET runtime_ipc_tests)
    target_sources(runtime_ipc_tests PRIVATE ${IPC_DIR}/tests/helpers/FileDisk.cpp)
    add_dependencies(runtime_ipc_tests ipc_test_peer ipc_test_plugin svc.spidisk.srv svc.sbp2disk.srv)
  endif()
endfunction()
cmake_language(DEFER CALL ipc_hook_tests)
