import NIOSSL
import Fluent
import FluentPostgresDriver
import Leaf
import Vapor

// configures your application
public func configure(_ app: Application) async throws {
    // uncomment to serve files from /Public folder
    // app.middleware.use(FileMiddleware(publicDirectory: app.directory.publicDirectory))

    app.views.use(.leaf)

    let databaseName: String
    let databasePort: Int
    if app.environment == .testing {
        databaseName = "{{testDatabase}}"
        databasePort = 5433
    } else {
        databaseName = "{{database}}"
        databasePort = 5432
    }

    if let databaseURL = Environment.get("DATABASE_URL"),
       var postgresConfig = try? SQLPostgresConfiguration(url: databaseURL) {
        postgresConfig.coreConfiguration.tls = .require(try NIOSSLContext(configuration: .clientDefault))
        app.databases.use(.postgres(configuration: postgresConfig), as: .psql)
    } else {
        // The password comes from the environment only; unset, none is sent
        // (a local server that trusts its own users asks for none). Without a
        // user name, the one createdb used: PGUSER, else the account's.
        app.databases.use(.postgres(configuration: SQLPostgresConfiguration(
            hostname: Environment.get("DATABASE_HOST") ?? "localhost",
            port: databasePort,
            username: Environment.get("DATABASE_USERNAME") ?? Environment.get("PGUSER") ?? Environment.get("USER") ?? "postgres",
            password: Environment.get("DATABASE_PASSWORD"),
            database: Environment.get("DATABASE_NAME") ?? databaseName,
            tls: .prefer(try .init(configuration: .clientDefault)))
        ), as: .psql)
    }

    // Migrations added here
    {{migrations}}try await app.autoMigrate()
    // register routes
    try routes(app)
}
