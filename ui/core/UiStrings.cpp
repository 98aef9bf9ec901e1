/*
 * Returns the French text for the few string identifiers the library model uses. Any other
 * identifier yields an empty QString, so a caller with an unlisted identifier shows nothing. Texts
 * carrying %d or %s are printf-style templates that the caller must fill in before showing them.
 */
#include "ui/core/UiStrings.h"

QString UiString(int id) {
    switch (id) {
        case 102:
            return QStringLiteral(u"Lecteur vidéo à la demande");
        case 103:
            return QStringLiteral(
                u"Votre lecteur vidéo reste actif et n'interrompt pas vos téléchargements en "
                u"cours.\n\n"
                u"Pour quitter le lecteur vidéo : clic droit sur l'icône et choisir \"quitter\".");
        case 104:
            // %d stands for the speed in KB/s.
            return QStringLiteral(u"Téléchargement en cours à %d Ko/s");
        case 105:
            // The time follows this prefix, built from the unit letters of identifiers 107 to 109.
            return QStringLiteral(u"Temps restant estimé : ");
        case 106:
            return QStringLiteral(u"Votre vidéo : %s\n");
        case 107:
            return QStringLiteral(u"h");
        case 108:
            return QStringLiteral(u"m");
        case 109:
            return QStringLiteral(u"s");
        case 111:
            return QStringLiteral(u"Vous n'êtes actuellement pas connecté à Internet.");
        case 115:
            // The non-breaking spaces keep the guillemets on the same line as the title that fills
            // %s.
            return QStringLiteral(u"Téléchargement de «\u00a0%s\u00a0» terminé");
        case 142:
            return QStringLiteral(u"Fermeture de Varuz Oduredi");
        case 143:
            return QStringLiteral(
                u"Vos téléchargements seront suspendus, confirmez vous la fermeture du Varuz "
                u"Oduredi ?");
        case 200:
            return QStringLiteral(u"Téléchargement terminé");
        default:
            return {};
    }
}
