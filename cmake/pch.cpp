// Carries the precompiled headers of cmake/ProgramBuild.cmake; it has no code.
