#include "service/health_state.h"

namespace kdv {

const char* HealthJobKey(THealthJob job) {
    switch (job) {
        case THealthJob::Journal: return "journal";
        case THealthJob::Deliveries: return "deliveries";
        case THealthJob::Pop3: return "pop3";
        case THealthJob::Imap: return "imap";
    }
    return "";
}

const char* HealthJobName(THealthJob job) {
    switch (job) {
        case THealthJob::Journal: return "Versand neuer Journaleinträge";
        case THealthJob::Deliveries: return "Versand an Empfänger";
        case THealthJob::Pop3: return "Abruf des POP3-Postfachs";
        case THealthJob::Imap: return "Abruf des IMAP-Postfachs";
    }
    return "";
}

TMailTally& TMailTally::operator+=(const TMailTally& other) {
    Filed += other.Filed;
    TurnedAway += other.TurnedAway;
    Kept += other.Kept;
    Left += other.Left;
    return *this;
}

}  // namespace kdv
