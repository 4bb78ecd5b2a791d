#pragma once

#include "Platform/Persistence/EntitySchema.h"
#include "Platform/Persistence/PersistentIdentifier.h"
#include "Platform/Persistence/StoreValueCoding.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QSet>
#include <QVariant>

#include <optional>
#include <vector>

namespace doveraz {

class ModelContext;

// Base of every stored record class. A record made by its constructor is
// detached and holds its values itself; once a context inserts it, the context
// owns it (as QObject parent) and a save writes it. Both ends of every
// relationship are kept in step in memory, whichever end a writer sets.
// Records live on their context's thread; pass persistentModelID() between threads.
class PersistentModel : public QObject
{
    Q_OBJECT

public:
    ~PersistentModel() override;

    const EntitySchema &entitySchema() const { return *m_schema; }
    // Invalid until the first save writes the record.
    PersistentIdentifier persistentModelID() const;
    ModelContext *modelContext() const { return m_context; }
    bool isDeleted() const;
    bool hasChanges() const;
    // True when both denote the same stored record, or are the same object.
    bool isSameRecord(const PersistentModel &other) const;
    size_t recordHash(size_t seed) const;
    // The record's row in the store; 0 until a save first writes it.
    qint64 storedRow() const { return m_row; }

    // What its context keeps in the record and changes as it loads, saves
    // and takes in other contexts' saves; only a context makes the key.
    class ContextKey
    {
        friend class ModelContext;
        ContextKey() = default;
    };
    // A relationship end is resolved or loaded when it is first read, also
    // through a const record: those fields are the read's cache.
    struct Slot
    {
        // Attributes. One read from the store is held as stored (its kind,
        // and its bytes in the record's stored row), and value is made from
        // it the first time it is read: a field never read never pays, and
        // a record's fields cost one allocation, not one each. Every read
        // goes through value(), valueAs() or slot().
        QVariant value;
        mutable QList<PersistentModel *> list;     // to-many, once loaded
        mutable PersistentModel *target = nullptr; // to-one, once resolved
        mutable qint64 pendingRow = 0;             // to-one not resolved yet: the stored row (0: none)
        qint64 storedInteger = 0;                  // held as stored: Integer's value
        quint32 storedAt = 0;                      // held as stored: Utf8's bytes in the stored row
        quint32 storedSize = 0;
        // Held as stored (value not made yet); a new record's fields hold
        // their schema's default this way too.
        bool held = false;
        StoredBytes::Kind heldKind = StoredBytes::Kind::Null;
        mutable bool resolved = true;
        mutable bool loaded = true;
    };
    Slot &slot(int member, ContextKey) { return decoded(member); }
    const Slot &slot(int member, ContextKey) const { return decoded(member); }
    // A stored row's attributes, held as stored until read.
    struct StoredField
    {
        int member;
        StoredBytes bytes;
        QByteArrayView utf8;
    };
    // `texts`, where given, holds the Utf8 fields' bytes (their views lie in
    // it): a record holding nothing as stored yet keeps it as its row,
    // shared, without copying the bytes.
    void holdStored(const StoredField *fields, qsizetype count, const QByteArray *texts, ContextKey);
    // Whether the attribute still holds exactly this, undecoded.
    bool holdsStored(int member, StoredBytes bytes, QByteArrayView utf8, ContextKey) const;
    void setContext(ModelContext *context, ContextKey) { m_context = context; }
    void setStoredRow(qint64 row, ContextKey) { m_row = row; }
    void markDeleted(ContextKey) { m_deleted = true; }
    // Marked deleted already (isDeleted() also counts a large merge's
    // records not marked yet).
    bool isMarkedDeleted(ContextKey) const { return m_deleted; }
    // The attributes and to-one ends to write; whether a to-many list changed.
    const QSet<int> &changedMembers(ContextKey) const { return m_dirty; }
    bool hasTouchedLists(ContextKey) const { return m_touched; }
    // Written: nothing is pending any more.
    void changesWritten(ContextKey)
    {
        m_dirty.clear();
        m_touched = false;
    }
    void markDirty(int member, ContextKey) { markDirty(member); }
    int inverseIndex(int member, const PersistentModel &other, ContextKey) const { return inverseIndex(member, other); }
    bool refersTo(int toOneMember, const PersistentModel &other, ContextKey) const
    {
        return refersTo(toOneMember, other);
    }
    void inverseListChanged(int member, PersistentModel *item, bool add, ContextKey)
    {
        inverseListChanged(member, item, add);
    }
    void resolveToOne(int member, ContextKey) const { toOne(member); }
    void clearLinksSilently(ContextKey) { clearLinksSilently(); }
    void dropLinks(ContextKey) { dropLinks(); }
    void notifyMemberChanged(int member, ContextKey) { emitMemberChanged(member); }

protected:
    PersistentModel(const EntitySchema &schema, QObject *owner);

    QVariant value(int member) const;
    void setValue(int member, const QVariant &value);
    // An attribute read in place as T, without copying its QVariant: for
    // fields read over many records at once (a board sorting by date).
    template<class T> T valueAs(int member) const
    {
        const QVariant &stored = decoded(member).value;
        if (stored.metaType() == QMetaType::fromType<T>())
            return *static_cast<const T *>(stored.constData());
        return stored.value<T>();
    }

    // Writes an attribute from T. A value equal to the one held is compared in
    // place and writes nothing, without making a QVariant: a merge that sets
    // every field of a thousand unchanged records costs only the compares.
    template<class T> void setValueAs(int member, const T &newValue)
    {
        const QVariant &stored = decoded(member).value;
        if (stored.metaType() == QMetaType::fromType<T>() && *static_cast<const T *>(stored.constData()) == newValue)
            return;
        setValue(member, QVariant::fromValue(newValue));
    }
    // An optional attribute: none is held as an invalid QVariant.
    template<class T> void setValueAs(int member, const std::optional<T> &newValue)
    {
        if (newValue)
            setValueAs(member, *newValue);
        else if (decoded(member).value.isValid())
            setValue(member, QVariant());
    }

    PersistentModel *toOne(int member) const;
    void setToOne(int member, PersistentModel *target);
    QList<PersistentModel *> toMany(int member) const;
    void setToMany(int member, const QList<PersistentModel *> &targets);

    template<class T> T *toOneAs(int member) const { return static_cast<T *>(toOne(member)); }
    template<class T> QList<T *> toManyAs(int member) const
    {
        // Read through a const list: a loop over the temporary would detach
        // it, copying the whole list first.
        const QList<PersistentModel *> list = toMany(member);
        QList<T *> out;
        out.reserve(list.size());
        for (PersistentModel *m : list)
            out.append(static_cast<T *>(m));
        return out;
    }
    template<class T> void setToManyFrom(int member, const QList<T *> &targets)
    {
        setToMany(member, QList<PersistentModel *>(targets.cbegin(), targets.cend()));
    }

    // Emits the NOTIFY signal of one member (index in the schema).
    virtual void emitMemberChanged(int member) = 0;

private:
    const SchemaMember &memberAt(int member) const { return m_schema->member(member); }
    // The slot, its value made first where it is held as stored.
    Slot &decoded(int member) const
    {
        Slot &slot = const_cast<Slot &>(m_slots[member]);
        if (slot.held)
            decodeHeld(slot, member);
        return slot;
    }
    void decodeHeld(Slot &slot, int member) const;
    int inverseIndex(int member, const PersistentModel &other) const;
    bool refersTo(int toOneMember, const PersistentModel &other) const;
    void ensureLoaded(int member) const;
    // Sets this record's to-one end and keeps the list at the other side in step.
    void linkToOne(int member, PersistentModel *target);
    // Adds or removes one entry of a many-to-many list, both ends.
    void linkMany(int member, PersistentModel *other, bool add);
    // The list end only, for a change made through the other end.
    void inverseListChanged(int member, PersistentModel *item, bool add);
    bool joinContext(PersistentModel *other);
    void markDirty(int member);
    void touch();
    // Drops every in-memory link, both ends, without notifying anyone. Exact for
    // detached records, whose links are all resolved.
    void clearLinksSilently();
    // Forgets this record's own ends only.
    void dropLinks();

    const EntitySchema *m_schema;
    ModelContext *m_context = nullptr;
    qint64 m_row = 0;
    bool m_deleted = false;
    bool m_touched = false;   // a to-many list changed: other contexts must reload it
    QSet<int> m_dirty;        // attributes and to-one ends to write
    std::vector<Slot> m_slots;
    // The stored bytes of fields held as stored, while any is.
    mutable QByteArray m_storedRow;
    mutable int m_heldInRow = 0;
};

} // namespace doveraz
