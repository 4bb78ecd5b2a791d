# Runs the server beside its PostgreSQL database:
#   docker compose -f docker-compose.swift up app
# The database password comes from the environment variable DATABASE_PASSWORD
# only; compose refuses to start without it, so none is written into this file.
x-shared_environment: &shared_environment
  LOG_LEVEL: ${LOG_LEVEL:-debug}
  DATABASE_HOST: db
  DATABASE_NAME: ${DATABASE_NAME:-vapor_database}
  DATABASE_USERNAME: ${DATABASE_USERNAME:-vapor_username}
  DATABASE_PASSWORD: ${DATABASE_PASSWORD:?set DATABASE_PASSWORD to the database password}

services:
  app:
    image: app:latest
    build:
      context: .
      dockerfile: Dockerfile
    environment:
      <<: *shared_environment
    depends_on:
      - db
    ports:
      - '8080:8080'
    command: ["serve", "--env", "production", "--hostname", "0.0.0.0", "--port", "8080"]
  db:
    image: postgres:16-alpine
    volumes:
      - db_data:/var/lib/postgresql/data/pgdata
    environment:
      PGDATA: /var/lib/postgresql/data/pgdata
      POSTGRES_USER: ${DATABASE_USERNAME:-vapor_username}
      POSTGRES_PASSWORD: ${DATABASE_PASSWORD:?set DATABASE_PASSWORD to the database password}
      POSTGRES_DB: ${DATABASE_NAME:-vapor_database}

volumes:
  db_data:
