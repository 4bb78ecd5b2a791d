import Fluent
import Vapor
import Quillmark

struct {{Name}}Controller: RouteCollection {
    func boot(routes: any RoutesBuilder) throws {
        let group = routes.grouped("{{snakeName}}s")
        let protected = group.grouped(FirebaseAuthMiddleware()) // Quillmark checks the Firebase ID token
        protected.get(use: index)
        protected.get("fetch", ":ID", use: fetch)
        protected.put(use: update)
        protected.post(use: create)
        protected.group(":ID") { item in
            item.delete(use: delete)
        }
    }

    // Every route works on the signed-in user's own records only.

    @Sendable
    func create(req: Request) async throws -> {{Name}} {
        let user = try req.auth.require(QuillmarkUser.self)
        let item = try req.content.decode({{Name}}.self)
        item.$user.id = try user.requireID()
        try await item.save(on: req.db)
        return item
    }

    @Sendable
    func delete(req: Request) async throws -> HTTPStatus {
        let user = try req.auth.require(QuillmarkUser.self)
        guard let id = req.parameters.get("ID", as: UUID.self),
              let item = try await {{Name}}.query(on: req.db)
                  .filter(\.$id == id)
                  .filter(\.$user.$id == user.requireID())
                  .first() else {
            throw Abort(.notFound)
        }
        try await item.delete(on: req.db)
        return .ok
    }

    @Sendable
    func fetch(req: Request) async throws -> {{Name}} {
        let user = try req.auth.require(QuillmarkUser.self)
        guard let id = req.parameters.get("ID", as: UUID.self),
              let item = try await {{Name}}.query(on: req.db)
                  .filter(\.$id == id)
                  .filter(\.$user.$id == user.requireID())
                  .first() else {
            throw Abort(.notFound)
        }
        return item
    }

    @Sendable
    func index(req: Request) async throws -> [{{Name}}] {
        let user = try req.auth.require(QuillmarkUser.self)
        return try await {{Name}}.query(on: req.db)
            .filter(\.$user.$id == user.requireID())
            .all()
    }

    @Sendable
    func update(req: Request) async throws -> {{Name}} {
        let user = try req.auth.require(QuillmarkUser.self)
        let updated = try req.content.decode({{Name}}.self)
        guard let id = updated.id,
              try await {{Name}}.query(on: req.db)
                  .filter(\.$id == id)
                  .filter(\.$user.$id == user.requireID())
                  .first() != nil else {
            throw Abort(.notFound)
        }
        updated.$user.id = try user.requireID()
        updated.$id.exists = true
        try await updated.save(on: req.db)
        return updated
    }
}

// TODO: Add error enumerations so that every route fails with a descriptive, actionable error.
