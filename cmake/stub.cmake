# The stub: a small PE32 GUI executable that imports only system DLLs. Its
# entry is ProgramEntry; no C runtime start-up code, no exceptions, no RTTI.
set(STUB_FLAGS -Os -ffunction-sections -fno-exceptions -fno-rtti
               -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
               -fno-threadsafe-statics -Wall -Wextra)
target_compile_options(vorlix_core PRIVATE ${STUB_FLAGS})
target_compile_definitions(vorlix_core PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX)

file(GLOB UI_SOURCES CONFIGURE_DEPENDS src/ui/*.cpp)
add_executable(sfxstub WIN32 src/container/startup.cpp ${UI_SOURCES} src/ui/sfxstub.rc)
target_compile_options(sfxstub PRIVATE ${STUB_FLAGS})
target_link_options(sfxstub PRIVATE -nostartfiles -Wl,-e,_ProgramEntry@0 -Wl,--gc-sections -s
                    -static-libgcc -mwindows -Wl,--dynamicbase -Wl,--nxcompat)
target_link_libraries(sfxstub PRIVATE vorlix_core -lmsvcrt -lkernel32 -luser32 -lgdi32 -ladvapi32 -lgcc)
set_target_properties(sfxstub PROPERTIES OUTPUT_NAME sfxstub SUFFIX .exe)

# The Windows console program that drives the stub in the end-to-end tests.
file(GLOB DRIVER_SOURCES CONFIGURE_DEPENDS tests/e2e/driver/*.cpp)
if(DRIVER_SOURCES)
  add_executable(e2edriver ${DRIVER_SOURCES})
  target_compile_options(e2edriver PRIVATE -O2 -Wall)
  target_link_options(e2edriver PRIVATE -static -static-libgcc -static-libstdc++)
  target_link_libraries(e2edriver PRIVATE user32 gdi32 kernel32 advapi32)
endif()
