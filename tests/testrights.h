#pragma once
// "No right" as the super-user too: tests run as root on some machines, where the permission
// bits alone would not refuse anything.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sifterra::test {

// While it lives, the calling thread obeys the permission bits of files and folders even as
// root: the capabilities that override them leave its effective set (they stay permitted, and
// come back when it goes). Linux keeps capabilities per thread, so other threads are untouched.
class TObeyPermissions {
public:
    TObeyPermissions()
    {
        FHeader.version = _LINUX_CAPABILITY_VERSION_3;
        FHeader.pid = 0;
        if (::syscall(SYS_capget, &FHeader, FSaved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {FSaved[0], FSaved[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            reduced[cap / 32].effective &= ~(1u << (cap % 32));
        FChanged = ::syscall(SYS_capset, &FHeader, reduced) == 0;
    }
    ~TObeyPermissions()
    {
        if (FChanged)
            ::syscall(SYS_capset, &FHeader, FSaved);
    }
    TObeyPermissions(const TObeyPermissions&) = delete;
    TObeyPermissions& operator=(const TObeyPermissions&) = delete;

private:
    __user_cap_header_struct FHeader{};
    __user_cap_data_struct FSaved[2]{};
    bool FChanged = false;
};

}  // namespace sifterra::test
