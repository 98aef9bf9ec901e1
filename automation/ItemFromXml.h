#pragma once
// The title XML of an order (root `vod_title`) turned into the keys of the film's
// download record, through the download manager's add-file and set-value
// operations. The record must exist already.
#include <QString>
#include <optional>

class CDM;

// Result codes.
enum ItemFromXmlResult : int {
    kItemComplete = 0,
    kItemNotWellFormed = 1,
    kItemNoRoot = 2,
    kItemNoAddresses = 3,  // no imgurl, no movieurl, or the first movieurl is empty
    kItemNoTitle = 4,
};

// Fills the record `vti_id` from the document; stores `vhi_id` as Vhi_id when it is
// given (also when empty). Values written before a failure stay in the record.
// The document text is not changed.
int ItemFromXml(CDM& manager, const QString& vti_id, const std::optional<QString>& vhi_id,
                const QString& xml);
// The same on the manager of the process; kItemNotWellFormed when there is none.
int ItemFromXml(const QString& vti_id, const std::optional<QString>& vhi_id, const QString& xml);

// The subtitle address of a film address: every ".wmv" replaced by "_SMI.smi".
QString SubtitleAddress(const QString& filmAddress);
