#pragma once
// Where the program and its companion keep their per-user settings (Platform.h: the INI file
// <application>.conf in the user's configuration folder, the group, the key of the connect string).
namespace app {

inline constexpr const char* kSettingsApplication = "Borvane";
inline constexpr const char* kSettingsSection = "App7316";
inline constexpr const char* kConnectStringKey = "ConnectStringADO";

}  // namespace app
