/*
 * Holds one record in memory as an array of slots, one per schema member, and keeps both ends of
 * its relations in step. Stored attributes arrive undecoded through holdStored and become values
 * through decodeHeld; relations too are looked up on first read, by row number or through the
 * context. Relation changes pass through linkToOne or linkMany, which alter this side, have the
 * other record follow in inverseListChanged, and report to the context. Records point at each
 * other with plain pointers, so links must be cut before a record goes away.
 */
#include "Platform/Persistence/PersistentModel.h"

#include "Platform/Persistence/ModelContext.h"
#include "Platform/Persistence/StoreValueCoding.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace doveraz {

PersistentModel::PersistentModel(const EntitySchema &schema, QObject *owner)
    : QObject(owner), m_schema(&schema), m_slots(schema.members.size())
{
    // Each attribute starts at its default, made when first read: a record
    // made for a load takes its stored fields instead.
    for (int i = 0; i < schema.members.size(); ++i) {
        if (schema.member(i).isAttribute())
            m_slots[i].held = true;
    }
}

PersistentModel::~PersistentModel()
{
    // Neighbours hold plain pointers to this record. Without a context to see to them, the links
    // are cut here, before the slots are destroyed.
    if (m_context)
        m_context->forget(this, {});
    else
        clearLinksSilently();
}

PersistentIdentifier PersistentModel::persistentModelID() const
{
    return PersistentIdentifier(m_schema->name, m_row);
}

bool PersistentModel::isDeleted() const
{
    // A record a large merge took away is marked a few turns later; until
    // then its context knows it is gone.
    return m_deleted || (m_context && m_context->isLeaving(*this, {}));
}

bool PersistentModel::hasChanges() const
{
    if (isDeleted())
        return false;
    // Row 0 means never saved, so a new record counts as changed even with no member set.
    // m_touched covers list changes, which put no member in m_dirty.
    return m_row == 0 || !m_dirty.isEmpty() || m_touched;
}

bool PersistentModel::isSameRecord(const PersistentModel &other) const
{
    if (this == &other)
        return true;
    // Two different unsaved records both have row 0, so the row counts only when it is above 0.
    // Objects of one stored row held by two contexts do match here.
    return m_row > 0 && other.m_row == m_row && m_schema->name == other.m_schema->name;
}

size_t PersistentModel::recordHash(size_t seed) const
{
    // Follows isSameRecord: saved records hash by class and row, unsaved ones by address. The hash
    // therefore changes when a record gets its row, and a hash container filled before that will
    // no longer find it.
    if (m_row > 0)
        return qHash(persistentModelID(), seed);
    return qHash(quintptr(this), seed);
}

QVariant PersistentModel::value(int member) const
{
    return decoded(member).value;
}

void PersistentModel::holdStored(const StoredField *fields, qsizetype count, const QByteArray *texts, ContextKey)
{
    // A record holding no text yet shares the row the texts lie in; one that
    // does gets them copied onto the end of its own row, one allocation
    // filled in place. The loop is made for each case, which a record's
    // load decides once, so neither pays for the other's steps per field.
    const auto hold = [&](auto sharedRow) {
        constexpr bool shared = decltype(sharedRow)::value;
        char *row = nullptr;
        qsizetype end = 0;
        if constexpr (shared) {
            // QByteArray shares its buffer on assignment, so no text is copied; the slots keep
            // only offsets into it.
            m_storedRow = *texts;
        } else {
            // The sizes are summed first so that one resize is enough and the row pointer stays
            // valid during the loop. With 10 bytes present and new texts of 3 and 5, the row grows
            // to 18 and the texts start at 10 and 13.
            qsizetype bytes = 0;
            for (qsizetype i = 0; i < count; ++i)
                bytes += fields[i].utf8.size();
            end = m_storedRow.size();
            m_storedRow.resize(end + bytes);
            row = m_storedRow.data();
        }
        for (qsizetype i = 0; i < count; ++i) {
            const StoredField &field = fields[i];
            Slot &slot = m_slots[field.member];
            // A field held in the row before is held anew (its old bytes stay
            // until the row goes); a shared row is taken only with none held.
            if (!shared && slot.held && slot.heldKind == StoredBytes::Kind::Utf8)
                --m_heldInRow;
            slot.held = true;
            slot.heldKind = field.bytes.kind;
            slot.storedInteger = field.bytes.integer;
            if (field.bytes.kind == StoredBytes::Kind::Utf8) {
                slot.storedSize = quint32(field.utf8.size());
                ++m_heldInRow;
                if constexpr (shared) {
                    Q_ASSERT(field.utf8.isEmpty()
                             || (field.utf8.data() >= texts->constData()
                                 && field.utf8.data() + field.utf8.size() <= texts->constData() + texts->size()));
                    // An empty text need not point into the row, so no offset is worked out from
                    // its pointer; with size 0, offset 0 serves.
                    slot.storedAt = field.utf8.isEmpty() ? 0 : quint32(field.utf8.data() - texts->constData());
                } else {
                    slot.storedAt = quint32(end);
                    std::memcpy(row + end, field.utf8.data(), std::size_t(field.utf8.size()));
                    end += field.utf8.size();
                }
            }
        }
    };
    // Sharing replaces m_storedRow, which would leave the offsets of texts still held pointing
    // into the wrong bytes. It is taken only when m_heldInRow is 0.
    if (texts && m_heldInRow == 0)
        hold(std::true_type{});
    else
        hold(std::false_type{});
}

bool PersistentModel::holdsStored(int member, StoredBytes bytes, QByteArrayView utf8, ContextKey) const
{
    const Slot &slot = m_slots[member];
    // Compares raw bytes without decoding. A slot already decoded or set answers false even if its
    // value is equal, so false means only that sameness was not shown.
    if (!slot.held || slot.heldKind != bytes.kind)
        return false;
    switch (bytes.kind) {
    case StoredBytes::Kind::Integer: return slot.storedInteger == bytes.integer;
    case StoredBytes::Kind::Utf8:
        return QByteArrayView(m_storedRow.constData() + slot.storedAt, slot.storedSize) == utf8;
    case StoredBytes::Kind::Null:
    case StoredBytes::Kind::Utf16: return true;
    }
    return false;
}

void PersistentModel::decodeHeld(Slot &slot, int member) const
{
    const bool inRow = slot.heldKind == StoredBytes::Kind::Utf8;
    const QByteArrayView utf8 = inRow ? QByteArrayView(m_storedRow.constData() + slot.storedAt, slot.storedSize)
                                      : QByteArrayView();
    // Must come before the row is released below, because utf8 is a view into m_storedRow.
    slot.value = decodeStoredBytes(*m_schema, member, {slot.heldKind, slot.storedInteger}, utf8);
    slot.held = false;
    slot.heldKind = StoredBytes::Kind::Null;
    // The row lives as long as one text in it is undecoded. With two held, the first decode leaves
    // the count at 1 and keeps the bytes; the second brings it to 0 and frees them.
    if (inRow && --m_heldInRow == 0)
        m_storedRow = QByteArray();
}

void PersistentModel::setValue(int member, const QVariant &value)
{
    Slot &slot = decoded(member);
    // Validity is compared as well, so a null and a set value always differ. Setting an equal
    // value neither marks the record dirty nor signals.
    if (isDeleted() || (slot.value.isValid() == value.isValid() && slot.value == value))
        return;
    slot.value = value;
    markDirty(member);
    emitMemberChanged(member);
}

int PersistentModel::inverseIndex(int member, const PersistentModel &other) const
{
    // The name is looked up in the other record's schema, so the result indexes the other record's
    // slots, not this one's.
    return other.m_schema->memberIndex(memberAt(member).inverse);
}

bool PersistentModel::refersTo(int toOneMember, const PersistentModel &other) const
{
    const Slot &slot = m_slots[toOneMember];
    if (slot.resolved)
        return slot.target && slot.target->isSameRecord(other);
    // Answers from the row number without loading the target. Pending row 0 means no link, and an
    // unsaved record also has row 0, so the first test keeps those two from matching.
    return slot.pendingRow != 0 && slot.pendingRow == other.m_row
        && memberAt(toOneMember).target == other.m_schema->name;
}

PersistentModel *PersistentModel::toOne(int member) const
{
    // A deleted record relates to nothing, whether or not its links are freed yet.
    if (isDeleted())
        return nullptr;
    const Slot &slot = m_slots[member];
    if (!slot.resolved && m_context) {
        bool ok = false;
        PersistentModel *target = m_context->resolveRow(memberAt(member).target, slot.pendingRow, &ok, {});
        // After a failed lookup the slot stays unresolved and keeps its pending row, so the next
        // read tries again.
        if (ok) {
            slot.target = target;
            slot.pendingRow = 0;
            slot.resolved = true;
        }
        return target;
    }
    // One that went with a large merge, until this record is settled.
    return slot.target && slot.target->isDeleted() ? nullptr : slot.target;
}

void PersistentModel::ensureLoaded(int member) const
{
    const Slot &slot = m_slots[member];
    if (!slot.loaded && m_context) {
        QList<PersistentModel *> list;
        // The slot is filled only on success; a failed load leaves it unloaded, and a later read
        // tries once more.
        if (m_context->loadList(const_cast<PersistentModel *>(this), member, list, {})) {
            slot.list = list;
            slot.loaded = true;
        }
    }
}

QList<PersistentModel *> PersistentModel::toMany(int member) const
{
    if (isDeleted())
        return {};
    ensureLoaded(member);
    if (m_context && m_context->hasUnsettledRecords({})) {
        // Filters a copy; the slot's own list keeps the departed records until it is settled
        // elsewhere.
        QList<PersistentModel *> list = m_slots[member].list;
        list.removeIf([](const PersistentModel *item) { return item->isDeleted(); });
        return list;
    }
    return m_slots[member].list;
}

void PersistentModel::setToOne(int member, PersistentModel *target)
{
    linkToOne(member, target);
}

void PersistentModel::setToMany(int member, const QList<PersistentModel *> &targets)
{
    if (isDeleted())
        return;
    ensureLoaded(member);
    const bool manyToMany = memberAt(member).isManyToMany();
    // A copy is needed because unlinking changes the slot's list during the loop. In a one-to-many
    // relation that happens indirectly: the item's to-one is cleared, and its linkToOne calls back
    // into inverseListChanged here.
    const QList<PersistentModel *> old = m_slots[member].list;
    for (PersistentModel *item : old) {
        if (targets.contains(item))
            continue;
        if (manyToMany)
            linkMany(member, item, false);
        else
            item->linkToOne(inverseIndex(member, *item), nullptr);
    }
    for (PersistentModel *item : targets) {
        if (!item || item->isDeleted() || m_slots[member].list.contains(item))
            continue;
        if (manyToMany)
            linkMany(member, item, true);
        else
            item->linkToOne(inverseIndex(member, *item), this);
    }
    // Keep the writer's order.
    QList<PersistentModel *> ordered;
    // Takes only targets that were really linked, each once. From [a, b] with targets [c, a], b is
    // unlinked, c is appended to give [a, c], and the order becomes [c, a].
    for (PersistentModel *item : targets) {
        if (m_slots[member].list.contains(item) && !ordered.contains(item))
            ordered.append(item);
    }
    // Qt 6.4 compares empty lists with memcmp on null pointers: compare by hand.
    const QList<PersistentModel *> &current = m_slots[member].list;
    if (!std::equal(ordered.cbegin(), ordered.cend(), current.cbegin(), current.cend())) {
        m_slots[member].list = ordered;
        emitMemberChanged(member);
    }
}

void PersistentModel::linkToOne(int member, PersistentModel *target)
{
    if (isDeleted() || (target && target->isDeleted()))
        return;
    PersistentModel *old = toOne(member);
    if (old == target)
        return;
    // Joining comes before the slot is changed, so a refusal leaves the link as it was, and
    // markDirty below finds the shared context.
    if (target && !joinContext(target))
        return;
    // The slot is written before the two lists are told, since they announce their change and a
    // listener reading this record then should find the new target.
    Slot &slot = m_slots[member];
    slot.target = target;
    slot.pendingRow = 0;
    slot.resolved = true;
    markDirty(member);
    if (old)
        old->inverseListChanged(inverseIndex(member, *old), this, false);
    if (target)
        target->inverseListChanged(inverseIndex(member, *target), this, true);
    emitMemberChanged(member);
}

void PersistentModel::linkMany(int member, PersistentModel *other, bool add)
{
    if (isDeleted() || other->isDeleted())
        return;
    if (add && !joinContext(other))
        return;
    ensureLoaded(member);
    QList<PersistentModel *> &list = m_slots[member].list;
    if (add) {
        // Returning on an existing link, or on a missing one when removing, keeps recordLink from
        // being told of a change that did not happen.
        if (list.contains(other))
            return;
        list.append(other);
    } else if (!list.removeOne(other)) {
        return;
    }
    touch();
    // The other side only updates its list and does not call back, so the link is recorded once,
    // from this side.
    other->inverseListChanged(inverseIndex(member, *other), this, add);
    if (m_context)
        m_context->recordLink(this, member, other, add, {});
    emitMemberChanged(member);
}

void PersistentModel::inverseListChanged(int member, PersistentModel *item, bool add)
{
    // Comes before the loaded check, so the record counts as changed even when its list is not in
    // memory.
    touch();
    Slot &slot = m_slots[member];
    // An unloaded list sees the change when it loads.
    if (!slot.loaded)
        return;
    if (add) {
        if (slot.list.contains(item))
            return;
        slot.list.append(item);
    } else if (!slot.list.removeOne(item)) {
        return;
    }
    emitMemberChanged(member);
}

bool PersistentModel::joinContext(PersistentModel *other)
{
    // Also true when neither record has a context: unattached records may be linked freely. If
    // just one has a context, the other is inserted into it below.
    if (m_context == other->m_context)
        return true;
    try {
        if (m_context && !other->m_context)
            m_context->insert(other);
        else if (!m_context && other->m_context)
            other->m_context->insert(this);
    } catch (const std::exception &error) {
        qWarning("cannot relate records: %s", error.what());
        return false;
    }
    // Reached with two different contexts, where no insert was tried, or if an insert left the two
    // apart.
    if (m_context != other->m_context) {
        qWarning("records of two model contexts cannot be related; pass persistent identifiers between contexts");
        return false;
    }
    return true;
}

void PersistentModel::markDirty(int member)
{
    if (!m_context)
        return;
    m_dirty.insert(member);
    m_context->noteChange(this, {});
}

void PersistentModel::touch()
{
    if (!m_context)
        return;
    m_touched = true;
    m_context->noteChange(this, {});
}

// Edits the neighbours' slots directly, with no signals, dirty marks or notice to the context.
// Afterwards no loaded neighbour that this record links to points back at it through the inverse.
void PersistentModel::clearLinksSilently()
{
    for (int i = 0; i < int(m_slots.size()); ++i) {
        Slot &slot = m_slots[i];
        const SchemaMember &m = memberAt(i);
        if (m.isToOne()) {
            if (slot.resolved && slot.target) {
                const int inverse = inverseIndex(i, *slot.target);
                // A negative index means the other class has no such member, so there is nothing
                // to clear there.
                if (inverse >= 0)
                    slot.target->m_slots[inverse].list.removeAll(this);
            }
            slot.target = nullptr;
            slot.pendingRow = 0;
            slot.resolved = true;
        } else if (m.isToMany()) {
            for (PersistentModel *item : std::as_const(slot.list)) {
                const int inverse = inverseIndex(i, *item);
                if (inverse < 0)
                    continue;
                Slot &other = item->m_slots[inverse];
                if (m.isManyToMany())
                    other.list.removeAll(this);
                else if (other.target == this)
                    other.target = nullptr;
            }
            slot.list.clear();
        }
    }
}

// Empties this record's side only and leaves the neighbours' slots alone, unlike
// clearLinksSilently. Marking slots resolved stops toOne from asking the context for the old
// target again.
void PersistentModel::dropLinks()
{
    for (Slot &slot : m_slots) {
        slot.target = nullptr;
        slot.pendingRow = 0;
        slot.resolved = true;
        slot.list.clear();
    }
}

} // namespace doveraz
