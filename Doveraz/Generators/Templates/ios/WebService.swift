import Foundation

/// One API call: the request, how its answer is read, and what mock mode answers instead.
struct Resource<T> {
    var request: URLRequest
    var parse: (Data) throws -> T
    var mockResult: T?

    init(request: URLRequest, parse: @escaping (Data) throws -> T, mockResult: T? = nil) {
        self.request = request
        self.parse = parse
        self.mockResult = mockResult
    }
}

struct APIError: LocalizedError {
    let message: String
    let statusCode: Int?
    let responseBody: String?

    init(message: String, statusCode: Int? = nil, responseBody: String? = nil) {
        self.message = message
        self.statusCode = statusCode
        self.responseBody = responseBody
    }

    var errorDescription: String? { message }
}

final class WebService {
    static let shared = WebService()

    /// While true, every resource with a mock result answers with it and no request is sent.
    var mockDataMode = true

    private let session: URLSession

    init(timeout: TimeInterval = 20) {
        let configuration = URLSessionConfiguration.default
        configuration.timeoutIntervalForRequest = timeout
        configuration.timeoutIntervalForResource = timeout
        session = URLSession(configuration: configuration)
    }

    func send<T>(_ resource: Resource<T>) async throws -> T {
        if mockDataMode, let mock = resource.mockResult {
            // A short pause, so loading states show as they would against a server.
            try await Task.sleep(nanoseconds: 600_000_000)
            return mock
        }

        let data: Data
        let response: URLResponse
        do {
            (data, response) = try await session.data(for: resource.request)
        } catch {
            throw APIError(message: "Network error: \(error.localizedDescription)")
        }

        guard let http = response as? HTTPURLResponse else {
            throw APIError(message: "The server sent an invalid response.")
        }
        let body = String(data: data, encoding: .utf8)
        guard (200..<300).contains(http.statusCode) else {
            let status = HTTPURLResponse.localizedString(forStatusCode: http.statusCode)
            throw APIError(message: status.capitalized, statusCode: http.statusCode, responseBody: body)
        }

        do {
            return try resource.parse(data)
        } catch {
            throw APIError(
                message: "Could not read the server's answer: \(error.localizedDescription)",
                statusCode: http.statusCode,
                responseBody: body
            )
        }
    }
}

/// Decodes an API answer; dates arrive as ISO 8601 text.
func decodeJSON<T: Decodable>(_ type: T.Type, from data: Data) throws -> T {
    let decoder = JSONDecoder()
    decoder.dateDecodingStrategy = .iso8601
    return try decoder.decode(type, from: data)
}
