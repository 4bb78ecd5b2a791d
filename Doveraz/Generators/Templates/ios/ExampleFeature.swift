import SwiftUI

// An example feature end to end: a model, its API calls, a store and a list screen.
// Copy it for the app's own features.

struct Product: Codable, Identifiable, Equatable {
    let id: String
    var name: String
    var price: Double
}

enum ProductAPI {
    static let baseURL = URL(string: "https://api.example.com")!

    static let mockProducts = [
        Product(id: "1", name: "Notebook", price: 4.99),
        Product(id: "2", name: "Pencil Set", price: 7.5),
        Product(id: "3", name: "Desk Lamp", price: 24.0),
    ]

    static func list() -> Resource<[Product]> {
        var request = URLRequest(url: baseURL.appendingPathComponent("products"))
        request.httpMethod = "GET"
        return Resource(request: request, parse: { try decodeJSON([Product].self, from: $0) }, mockResult: mockProducts)
    }

    static func create(name: String, price: Double) -> Resource<Product> {
        var request = URLRequest(url: baseURL.appendingPathComponent("products"))
        request.httpMethod = "POST"
        request.setValue("application/json", forHTTPHeaderField: "Content-Type")
        let body: [String: Any] = ["name": name, "price": price]
        request.httpBody = try? JSONSerialization.data(withJSONObject: body)
        let mock = Product(id: UUID().uuidString, name: name, price: price)
        return Resource(request: request, parse: { try decodeJSON(Product.self, from: $0) }, mockResult: mock)
    }
}

@MainActor
final class ProductStore: ObservableObject {
    @Published private(set) var products: Phase<[Product]> = .idle
    @Published var createError: UserFacingError?

    private let service: WebService

    init(service: WebService = .shared) {
        self.service = service
    }

    func load() async {
        products = .loading
        do {
            products = .success(try await service.send(ProductAPI.list()))
        } catch {
            products = .failure(UserFacingError(error))
        }
    }

    func createProduct() async {
        createError = nil
        do {
            let created = try await service.send(ProductAPI.create(name: "New Item {{number}}", price: 9.99))
            products = .success((products.value ?? []) + [created])
        } catch {
            createError = UserFacingError(error)
        }
    }
}

struct ProductListView: View {
    @StateObject private var store = ProductStore()

    var body: some View {
        content
            .toolbar {
                ToolbarItem(placement: .primaryAction) {
                    Button {
                        Task { await store.createProduct() }
                    } label: {
                        Label("Add", systemImage: "plus")
                    }
                    .disabled(store.products.isLoading)
                }
            }
            .task {
                if case .idle = store.products {
                    await store.load()
                }
            }
            .refreshable {
                await store.load()
            }
    }

    @ViewBuilder
    private var content: some View {
        switch store.products {
        case .idle, .loading:
            ProgressView("Loading products...")
        case .failure(let error):
            VStack(spacing: 12) {
                Text(error.message)
                    .foregroundStyle(.red)
                    .multilineTextAlignment(.center)
                Button("Retry") {
                    Task { await store.load() }
                }
            }
            .padding()
        case .success(let products):
            List {
                if let error = store.createError {
                    Text(error.message)
                        .foregroundStyle(.red)
                }
                ForEach(products) { product in
                    HStack {
                        Text(product.name)
                        Spacer()
                        Text(product.price, format: .currency(code: "USD"))
                            .foregroundStyle(.secondary)
                    }
                }
            }
        }
    }
}
