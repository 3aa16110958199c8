#pragma once

#include <QString>

// What the contacts picker drives in the plug-in controller.
class BC_PluginController {
public:
    virtual ~BC_PluginController() = default;
    virtual void contactsDidEnd(bool cancelled) = 0;
    virtual void prepProgressSheetWithText(const QString& text) = 0;
    virtual void showProgressSheet() = 0;
    virtual void hideProgressSheet() = 0;
    virtual void updateProgressSheetWithIncrement(double increment) = 0;
};
