@testable import App
import Testing
import VaporTesting

// The application answers before any database is reached.
@Suite("App")
struct AppTests {
    @Test("GET /hello says hello")
    func hello() async throws {
        let app = try await Application.make(.testing)
        do {
            try routes(app)
            try await app.testing().test(.GET, "hello", afterResponse: { response async in
                #expect(response.status == .ok)
                #expect(response.body.string == "Henlo, world!")
            })
        } catch {
            try await app.asyncShutdown()
            throw error
        }
        try await app.asyncShutdown()
    }
}
