#pragma once
// The interface strings the title-details text is built from. The program's
// string table provides them in the user's language; DefaultDetailsTexts holds
// the French ones.
#include <QString>

class IDetailsTexts {
public:
    static constexpr int kYearTemplate = 177;  // "%s" stands for the year
    static constexpr int kDirectorsLabel = 178;
    static constexpr int kActorsLabel = 179;

    virtual ~IDetailsTexts() = default;
    // The string of that identifier, empty when there is none.
    virtual QString Text(int id) const = 0;
};

class DefaultDetailsTexts : public IDetailsTexts {
public:
    QString Text(int id) const override {
        switch (id) {
            case kYearTemplate:
                return QStringLiteral("<b>%s</b><br>");
            case kDirectorsLabel:
                return QStringLiteral("<b>de : </b>");
            case kActorsLabel:
                return QStringLiteral("<b>avec : </b>");
            default:
                return {};
        }
    }
};
