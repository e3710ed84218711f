# Programs of the hardware layer: the peer of its cross-process tests, and the checks
# that run on the emulated PCI bus of a QEMU guest (tests/qemu).
set(HW_DIR ${CMAKE_CURRENT_SOURCE_DIR}/hw)

add_executable(hw_test_peer ${HW_DIR}/tests/helpers/HwTestPeerMain.cpp ${HW_DIR}/tests/helpers/ToyDevice.cpp)
target_link_libraries(hw_test_peer PRIVATE qruntime)
add_executable(hw.guestcheck ${HW_DIR}/programs/GuestCheckMain.cpp)
target_link_libraries(hw.guestcheck PRIVATE qruntime)

function(hw_hook_tests)
  if(TARGET runtime_hw_tests)
    target_sources(runtime_hw_tests PRIVATE ${HW_DIR}/tests/helpers/ToyDevice.cpp)
    add_dependencies(runtime_hw_tests hw_test_peer)
  endif()
endfunction()
cmake_language(DEFER CALL hw_hook_tests)
