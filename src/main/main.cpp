#include "os/console.hpp"

int main() {
    sorvik::os::SetUpConsole();
    return 0;
}
