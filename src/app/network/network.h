#pragma once
// The PC's addresses for phones and tablets, the QR code of the first one, and the set-up page.
#include "app/core/services.h"

namespace mercavo {

class Pages;
class RouteTable;

class Network {
public:
    Network(Services& s, Pages& pages) : s_(s), pages_(pages) {}
    void registerRoutes(RouteTable& routes);

private:
    Services& s_;
    Pages& pages_;
};

}  // namespace mercavo
