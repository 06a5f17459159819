#include "SIPUA.h"

int SIPUA_Create(SIPUA_Handle* handle, const SIPUAConfig*) {
    if (handle != nullptr) {
        *handle = nullptr;
    }
    return SIPUA_CREATE_FAILED;
}
int SIPUA_Destroy(SIPUA_Handle) { return SIPUA_INVALID_ARGUMENT; }
int SIPUA_SetCallback(SIPUA_Handle, SIPUA_Callback, void*) { return SIPUA_INVALID_ARGUMENT; }
int SIPUA_SetSocket(SIPUA_Handle, int, int) { return SIPUA_INVALID_ARGUMENT; }
std::uint16_t SIPUA_GetLocalPort(SIPUA_Handle) { return 0; }
int SIPUA_RecvSIPMessage(SIPUA_Handle, int) { return SIPUA_INVALID_ARGUMENT; }
int SIPUA_CommandDeQueue(SIPUA_Handle) { return SIPUA_INVALID_ARGUMENT; }
int SIPUA_TimerCheck(SIPUA_Handle) { return SIPUA_INVALID_ARGUMENT; }
int SIPUA_ExecuteFSM(SIPUA_Handle) { return SIPUA_INVALID_ARGUMENT; }
int SIPUA_Invite(SIPUA_Handle, const char*, const char*) { return SIPUA_INVALID_ARGUMENT; }
int SIPUA_Options(SIPUA_Handle, const char*) { return SIPUA_INVALID_ARGUMENT; }
int SIPUA_Cancel(SIPUA_Handle, const char*) { return SIPUA_INVALID_ARGUMENT; }
int SIPUA_RemoveDialog(SIPUA_Handle, std::uint32_t) { return SIPUA_INVALID_ARGUMENT; }
int SIPUA_Bye(SIPUA_Handle, std::uint32_t) { return SIPUA_INVALID_ARGUMENT; }
int SIPUA_SetAuth(SIPUA_Handle, const char*, const char*) { return SIPUA_INVALID_ARGUMENT; }
void SIPUA_SetTickSource(SIPUA_TickSource) {}
